// Safe runs under their budget through the real program: pages that hand
// user-like text to SafeEval or to a restricted field expression, where the
// text builds without end or never stops.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/net_test_peer.h"
#include "support/command_peer.h"

namespace {

// A page that runs call and logs and writes its outcome, or the message
// of its error.
std::string BudgetPage(const std::string& name, const std::string& call) {
  return "<% var r; try { r = " + call + "; } catch (e) { r = 'error: ' + e.message; }\n"
         "LogEvent('', '" + name + " ended: ' + r); %>" + name + ": <%= r %>";
}

// The peak resident memory of process $pid in kB, as the shell reads it.
constexpr char kPeakKb[] = "$(awk '/VmHWM/ {print $2}' /proc/$pid/status)";

// Text that doubles a text, one that pushes millions of texts, a field
// expression whose JSON doubles with each step, and a loop without end:
// each page answers the error of its limit, the server's peak memory grows
// less than the value limit and 64 MB, and the run that never stops ends
// after its client has gone, so that the server serves the next page.
TEST(SafeRunBudgetProgramTest, RunsThatBuildOrSpinWithoutEndAnswerTheirLimit) {
  const char* bin = getenv("TARVO_BIN");
  ASSERT_NE(bin, nullptr);
  TempDir dir;
  const std::string root = dir.path().string();
  std::string doubled = "(a = [1]";
  for (int i = 0; i < 25; ++i) doubled += ", a = [a, a]";
  doubled += ")";
  std::filesystem::create_directories(dir.path() / "web");
  dir.WriteFile("web/ok.htm", "<p>ok <%= 6 * 7 %></p>");
  dir.WriteFile("web/double.htm",
                BudgetPage("double", "SafeEval(\"var s = 'x'; for (var i = 0; i < 28; i++)"
                                     " s = s + s; return s.length;\")"));
  dir.WriteFile("web/push.htm",
                BudgetPage("push", "SafeEval(\"var a = []; for (var i = 0; i < 8000000; i++)"
                                   " a.push('text' + i); return a.length;\")"));
  dir.WriteFile("web/json.htm",
                BudgetPage("json", "ArrayExtract([1], 'StrLen(EncodeJson(" + doubled + "))')[0]"));
  dir.WriteFile("web/spin.htm", BudgetPage("spin", "SafeEval('while (true) { }')"));
  const std::string port = std::to_string(nettest::FreePort());
  const std::string base = "http://127.0.0.1:" + port + "/";
  constexpr uint64_t kValueLimit = 1 << 20;
  const std::string ini = dir.WriteFile(
      "budget.ini", "APP-ID: budget\nPORT: " + port + "\nLOG-DIR: " + root + "/logs\nWEB-DIR: " +
                        root + "/web\nSAFE-VALUE-LIMIT: " + std::to_string(kValueLimit) +
                        "\nSAFE-TIME-LIMIT: 10000\n");
  const std::string logs = ShellQuote(root + "/logs");
  std::string steps = ShellQuote(std::string(bin) + "/tarvo") + " -ini=" + ShellQuote(ini) +
                      " /u >>" + ShellQuote(root + "/out") +
                      " 2>&1 & pid=$!; for i in $(seq 2400); do curl -sf -o /dev/null " +
                      ShellQuote(base + "ok.htm") + " && break; sleep 0.05; done; ";
  steps += std::string("before=") + kPeakKb + "; ";
  for (const char* page : {"double", "push", "json"}) {
    steps += "curl -s " + ShellQuote(base + page + ".htm") + "; echo; ";
  }
  steps += std::string("after=") + kPeakKb + "; ";
  steps += "echo peak growth $(( (after - before) < " +
           std::to_string(kValueLimit / 1024 + 64 * 1024) + " )); ";
  // The client gives up long before the run's budget is spent.
  steps += "curl -s -o /dev/null --max-time 0.3 " + ShellQuote(base + "spin.htm") +
           "; echo client gone $?; ";
  steps += "for i in $(seq 1200); do grep -rqs 'spin ended' " + logs +
           " && break; sleep 0.1; done; grep -rhos 'spin ended: .*' " + logs + " | tr -d '\\r'; ";
  steps += "curl -s " + ShellQuote(base + "ok.htm") + "; echo; ";
  steps += "kill -TERM $pid; wait $pid; echo rc=$?";
  EXPECT_EQ(RunCommand(steps),
            "double: error: A value of the Safe run would pass SAFE-VALUE-LIMIT\n"
            "push: error: A value of the Safe run would pass SAFE-VALUE-LIMIT\n"
            "json: error: A value of the Safe run would pass SAFE-VALUE-LIMIT\n"
            "peak growth 1\n"
            "client gone 28\n"
            "spin ended: error: The Safe run took longer than SAFE-TIME-LIMIT allows (10000 ms)\n"
            "<p>ok 42</p>\n"
            "rc=0")
      << dir.ReadFile("out");
}

}  // namespace
