// What the built-in functions promise, through the real program: console
// scripts of `tarvo` against python3 peers on 127.0.0.1, with nothing the
// unit tests bring (no test forms, schemes or descriptors).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/net_test_peer.h"
#include "support/command_peer.h"

namespace {

// An HTTP peer that prints "PORT <n>", then one line per request: "REQ "
// with the request line and "AUTH " with its Authorization header (or
// "-"). "/auth" answers 401 with a Basic challenge unless the request
// carries user:secret; "/to/<port>" redirects to that port's "/auth";
// anything else answers 200 "ok".
constexpr char kPromisePeer[] = R"PY(
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def answer(self, code, extra=()):
        self.send_response(code)
        for k, v in extra: self.send_header(k, v)
        self.send_header('Content-Length', '2')
        self.end_headers()
        self.wfile.write(b'ok')
    def do_GET(self):
        auth = self.headers.get('Authorization') or '-'
        print('REQ ' + self.requestline, flush=True)
        print('AUTH ' + auth, flush=True)
        if self.path.startswith('/to/'):
            self.answer(302, [('Location', 'http://127.0.0.1:%s/auth' % self.path[4:])])
        elif self.path == '/auth' and auth != 'Basic dXNlcjpzZWNyZXQ=':
            self.answer(401, [('WWW-Authenticate', 'Basic realm="t"')])
        else:
            self.answer(200)
s = http.server.HTTPServer(('127.0.0.1', 0), H)
print('PORT %d' % s.server_address[1], flush=True)
s.serve_forever()
)PY";

class PromisePeer {
 public:
  explicit PromisePeer(const TempDir& dir)
      : process_({nettest::kPython, dir.WriteFile("peer.py", kPromisePeer)}) {
    if (process_.WaitForOutput("\n", 60)) {
      const std::string& out = process_.output();
      port_ = std::stoi(out.substr(out.find("PORT ") + 5));
    }
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // The peer's log once it holds text (or after a generous wait).
  std::string LogAfter(const std::string& text) {
    (void)process_.WaitForOutput(text, 60);
    return process_.output();
  }

 private:
  nettest::PeerProcess process_;
  int port_ = 0;
};

// Runs the script as a console command of the program and returns what it
// printed; settings are added to the program's Tarvo.ini.
std::string RunPromiseConsole(const TempDir& dir, const std::string& script,
                       const std::string& settings = "") {
  const std::string path = dir.WriteFile("check.js", script);
  const std::string ini =
      dir.WriteFile("Tarvo.ini", "APP-ID: promises\nPORT: " + std::to_string(nettest::FreePort()) +
                                     "\nLOG-DIR: " + (dir.path() / "logs").string() +
                                     "\nX-SHELL-COMMAND: ShellEval\n" + settings);
  const std::string program = std::string(getenv("TARVO_BIN")) + "/tarvo";
  return RunCommand("printf 'x-shell %s\\nquit\\n' " + ShellQuote(path) + " | timeout 180 " +
                    ShellQuote(program) + " -ini=" + ShellQuote(ini) + " 2>&1");
}

// The two-argument default credentials go to the server of the next
// request only: a redirect to another server and a later request to it
// never carry them.
TEST(BuiltinPromisesProgramTest, DefaultCredentialsBindToTheNextRequestsServer) {
  TempDir dir;
  PromisePeer first(dir);
  PromisePeer second(dir);
  ASSERT_NE(first.port(), 0);
  ASSERT_NE(second.port(), 0);
  const std::string out = RunPromiseConsole(
      dir, "SetHttpDefaultAuth('user', 'secret');\n"
           "print('first ' + HttpRequest('" +
               first.Base() +
               "/auth').RespCode);\n"
               "try { HttpRequest('" +
               first.Base() + "/to/" + std::to_string(second.port()) +
               "'); } catch (e) { print('redirected ' + e.CoreDesc); }\n"
               "try { HttpRequest('" +
               second.Base() + "/auth'); } catch (e) { print('second ' + e.CoreDesc); }\n");
  EXPECT_NE(out.find("first 200\n"), std::string::npos) << out;
  EXPECT_NE(out.find("redirected HTTP 401 Unauthorized"), std::string::npos) << out;
  EXPECT_NE(out.find("second HTTP 401 Unauthorized"), std::string::npos) << out;
  EXPECT_NE(first.LogAfter("AUTH Basic").find("AUTH Basic dXNlcjpzZWNyZXQ="), std::string::npos);
  const std::string second_log = second.LogAfter("REQ GET /auth HTTP/1.1\nAUTH -\nREQ");
  EXPECT_EQ(second_log.find("AUTH Basic"), std::string::npos) << second_log;
  EXPECT_NE(second_log.find("REQ GET /auth"), std::string::npos) << second_log;
}

// The "Proxy" switch sends the request to the named proxy in absolute
// form; without it the request goes straight to its server.
TEST(BuiltinPromisesProgramTest, TheProxySwitchNamesTheRequestsProxy) {
  TempDir dir;
  PromisePeer recorder(dir);
  PromisePeer direct(dir);
  ASSERT_NE(recorder.port(), 0);
  const std::string out =
      RunPromiseConsole(dir, "print('proxied ' + HttpRequest('http://127.0.0.1:1/x', 'GET', '',"
                      " 'Proxy: 127.0.0.1:" +
                          std::to_string(recorder.port()) +
                          "\\r\\n').RespCode);\n"
                          "print('direct ' + HttpRequest('" +
                          direct.Base() + "/d').RespCode);\n");
  EXPECT_NE(out.find("proxied 200\n"), std::string::npos) << out;
  EXPECT_NE(out.find("direct 200\n"), std::string::npos) << out;
  EXPECT_NE(recorder.LogAfter("REQ GET http").find("REQ GET http://127.0.0.1:1/x HTTP/1.1"),
            std::string::npos);
  EXPECT_NE(direct.LogAfter("REQ GET /d").find("REQ GET /d HTTP/1.1"), std::string::npos);
  EXPECT_EQ(recorder.LogAfter("REQ GET http").find("/d"), std::string::npos);
}

// FileIsBusy with the program's own streams; a missing file counts as
// busy, and so does a file another process holds.
TEST(BuiltinPromisesProgramTest, FileIsBusySeesTheProgramsOwnStreams) {
  TempDir dir;
  const std::string file = dir.WriteFile("held.txt", "x");
  const std::string other = dir.WriteFile("other.txt", "y");
  const std::string q = "'" + file + "'";
  // Another process holds the second file while the program asks.
  nettest::PeerProcess holder(
      {nettest::kPython, "-c",
       "import fcntl, sys, time\nf = open(sys.argv[1])\nfcntl.flock(f, fcntl.LOCK_SH)\n"
       "print('held', flush=True)\ntime.sleep(300)\n",
       other});
  ASSERT_TRUE(holder.WaitForOutput("held", 60));
  const std::string out = RunPromiseConsole(
      dir, "var h = FileStream(" + q + ");\n"
           "print('held ' + FileIsBusy(" + q + ") + ' ' + FileIsBusy('file://" + file + "'));\n"
           "h = null;\n"
           "print('released ' + FileIsBusy(" + q + "));\n"
           "print('missing ' + FileIsBusy('" + (dir.path() / "none").string() + "'));\n"
           "print('other ' + FileIsBusy('" + other + "'));\n");
  EXPECT_NE(out.find("held true true\n"), std::string::npos) << out;
  EXPECT_NE(out.find("released false\n"), std::string::npos) << out;
  EXPECT_NE(out.find("missing true\n"), std::string::npos) << out;
  EXPECT_NE(out.find("other true\n"), std::string::npos) << out;
}

// MailMessage() with the sample application's settings, as shipped.
TEST(BuiltinPromisesProgramTest, MailMessageWithTheSampleApplication) {
  TempDir dir;
  const std::string sample = std::string(getenv("TARVO_FIXTURES")) + "/../../samples";
  const std::string settings =
      RunCommand("grep -v '^PORT:\\|^LOG-DIR:\\|^APP-ID:\\|^X-SHELL\\|^DB-DIR: data' " +
                 ShellQuote(sample + "/Tarvo.ini")) +
      "\nDB-DIR: data " + (dir.path() / "data").string() + "\n";
  // The sample's folders are named relative to the program's own folder.
  const std::string out = RunPromiseConsole(
      dir, "var m = MailMessage(); m.subject = 'Report'; print(m.Name + ' ' + m.subject);\n",
      settings);
  EXPECT_NE(out.find("mail_message Report\n"), std::string::npos) << out;
}

// A missing file's fault reads in English with its path.
TEST(BuiltinPromisesProgramTest, StatusTextsReadInEnglish) {
  TempDir dir;
  const std::string missing = (dir.path() / "missing").string();
  const std::string out = RunPromiseConsole(
      dir, "try { FileSize('" + missing + "'); } catch (e) { print((e.number - 1000) + ' ' + e.CoreDesc); }\n"
           "try { ProcessExecute('" + missing + "', '', 'wait'); } catch (e) {"
           " print('process ' + e.CoreDesc); }\n"
           "try { FileStream('" + missing + "'); } catch (e) { print('stream ' + e.CoreDesc); }\n");
  EXPECT_NE(out.find("20 File not found"), std::string::npos) << out;
  EXPECT_NE(out.find(missing), std::string::npos) << out;
  EXPECT_NE(out.find("stream File not found"), std::string::npos) << out;
  EXPECT_NE(out.find("process File not found"), std::string::npos) << out;
  EXPECT_EQ(out.find("errors.no_such_file"), std::string::npos) << out;
}

// Drives calc.htm once the server answers: the answers to the sleep and
// to each expression given, "VALUES" with the server's peak growth (VmHWM,
// kB) over the expressions, then "CACHE" with the count of wrong answers
// and the peak growth over 1,000 distinct long texts, each a call of 501
// arguments: a tree of some 500 nodes for the code cache.
constexpr char kCalcDriver[] = R"PY(
import sys, time, urllib.parse, urllib.request
base, pid = sys.argv[1], sys.argv[2]
def ask(expr):
    url = base + '?' + urllib.parse.urlencode({'expr': expr})
    with urllib.request.urlopen(url, timeout=120) as r:
        return r.read().decode()
def peak():
    with open('/proc/%s/status' % pid) as f:
        for line in f:
            if line.startswith('VmHWM:'):
                return int(line.split()[1])
for i in range(2400):
    try:
        ask('1')
        break
    except Exception:
        time.sleep(0.05)
print(ask('Sleep(-1)'))
start = peak()
for expr in sys.argv[3:]:
    print(ask(expr))
print('VALUES %d' % (peak() - start))
start = peak()
wrong = 0
for i in range(1000):
    if ask('Max(%d%s)' % (i, ',0' * 500)) != 'R=%d' % i:
        wrong += 1
print('CACHE %d %d' % (wrong, peak() - start))
)PY";

// User input evaluated by a page through SafeEval stays within the
// budgets: the sleep ends at its limit; oversized values answer 3 and the
// server grows less than the value limit (16 MiB); distinct long texts
// leave the code cache within its byte limit (here 4 MB of trees).
TEST(BuiltinPromisesProgramTest, SafeEvalOfUserInputKeepsItsBudgets) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "web");
  dir.WriteFile("web/calc.htm",
                "<% try { Response.Write('R=' + SafeEval(Request.Query.expr)); } catch (e) {"
                " Response.Write('E' + (e.number - 1000)); } %>");
  const uint16_t port = nettest::FreePort();
  const std::string ini = dir.WriteFile(
      "Tarvo.ini", "APP-ID: calc\nPORT: " + std::to_string(port) +
                       "\nWEB-DIR: " + (dir.path() / "web").string() +
                       "\nLOG-DIR: " + (dir.path() / "logs").string() +
                       "\nSAFE-SLEEP-LIMIT: 500\nCODE-CACHE: 1\nCODE-CACHE-MIN-SIZE: 200"
                       "\nCODE-CACHE-MAX-SIZE: 4000000\n");
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/calc.htm";
  const std::string driver = dir.WriteFile("calc.py", kCalcDriver);
  const char* const kExpressions[] = {
      "var s = '0'; for (var i = 0; i < 14; i++) s = s + s; StrReplace(s, '0', s)",
      "Array(20000000).length",
      "StrWordMatchRating('stone stone', 'stones stoned Stone')",
  };
  std::string expressions;
  for (const char* expression : kExpressions) expressions += " " + ShellQuote(expression);
  // A sanitizer build keeps freed blocks in a quarantine that would read
  // as growth; other builds ignore the option.
  const std::string out = RunCommand(
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=1\" " +
      std::string(getenv("TARVO_BIN")) + "/tarvo -ini=" + ShellQuote(ini) + " /u >" +
      ShellQuote((dir.path() / "out").string()) + " 2>&1 & pid=$!; " +
      std::string(nettest::kPython) + " " + ShellQuote(driver) + " " + ShellQuote(base) +
      " $pid" + expressions + "; kill -TERM $pid; wait $pid");
  const std::string kAnswers = "R=undefined\nE3\nE3\nR=6\nVALUES ";
  ASSERT_EQ(out.rfind(kAnswers, 0), 0u) << out << dir.ReadFile("out");
  const size_t values_at = kAnswers.size();
  EXPECT_LT(std::stoull(out.substr(values_at)), 16384u) << out;
  const size_t cache_at = out.find("\nCACHE ");
  ASSERT_NE(cache_at, std::string::npos) << out << dir.ReadFile("out");
  size_t read = 0;
  const std::string cache = out.substr(cache_at + 7);
  EXPECT_EQ(std::stoull(cache, &read), 0u) << out;
  // 4 MB of trees and a generous margin for the parses of texts that run
  // uncached; without counting the trees all 1,000 stay, some 200 MB.
  EXPECT_LT(std::stoull(cache.substr(read)), 32768u) << out;
}

}  // namespace
