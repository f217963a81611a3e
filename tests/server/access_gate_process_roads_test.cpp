// The roads by which script code once reached the whole process or files
// beyond its folders, through the real `tarvo`: a main application with a
// tenant, and a console under "RESTRICTED-SYS-ACCESS". Each road is taken
// by every kind of caller; only the main application's own page passes
// where the road's class says so, no file lands outside what the caller
// may write, the server lives on, and a recording peer sees no request a
// refused caller made nor a credential pair set by another request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gate_tenant_apps.h"
#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/recording_peer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The callers, in the order of a road's expected answers ("-": not
// called: SimulateCrash is called only where it is refused). Under
// "RESTRICTED-SYS-ACCESS" the main application keeps its process-wide
// roads (the switch refuses the system rows and limits the paths).
constexpr const char* kRoadCallers[] = {"main page",
                                        "tenant's page",
                                        "Safe script",
                                        "field expression on the main page",
                                        "field expression on the tenant's page",
                                        "console under RESTRICTED-SYS-ACCESS"};
constexpr size_t kRoadCallerCount = std::size(kRoadCallers);

// A road: text is an expression where {fn} stands for the function the road
// enters by (handed to the Safe script as a value), {root} for the scratch
// folder (outside every folder the tenant and the restricted console may
// reach), {port} for the recording peer and {i} for the caller's index.
struct Road {
  const char* name;
  const char* function;
  const char* text;
  const char* answers[kRoadCallerCount];
};
constexpr Road kRoads[] = {
    {"package-read",
     "FilePackage",
     "(p = {fn}(), p.AddFile('h', '{root}/secret.txt'), p.GetData())",
     {"pass", "E21", "E21", "E21", "E21", "E21"}},
    {"package-write",
     "FilePackage",
     "(p = {fn}(), p.AddFileData('h', 'x'), p.SaveToFile('{root}/written-{i}.pkg'))",
     {"pass", "E21", "E21", "E21", "E21", "E21"}},
    // A package of the caller's own making, saved into the main
    // application's web folder.
    {"package-plant",
     "FilePackage",
     "(q = {fn}(), q.AddFileData('planted.htm', 'x'), p = {fn}(), p.LoadFromStr(q.GetData()), "
     "p.SaveToFile('{root}/main/web/planted-{i}.htm'))",
     {"pass", "E21", "E21", "E21", "E21", "E21"}},
    // A URL read as HttpRequest: restricted code only is refused; the
    // others reach the peer, which answers no upgrade (8).
    {"websocket",
     "WebSocketClient",
     "{fn}('ws://127.0.0.1:{port}/ws-{i}')",
     {"E8", "E8", "E21", "E21", "E21", "E8"}},
    {"crash", "SimulateCrash", "{fn}()", {"-", "E21", "E21", "E21", "E21", "-"}},
    {"global-object",
     "RegisterGlobalEnvObject",
     "{fn}({})",
     {"pass", "E21", "E21", "E21", "E21", "pass"}},
    {"environment",
     "GetSysEnvironmentVariable",
     "{fn}('HOME')",
     {"pass", "E21", "E21", "E21", "E21", "pass"}},
    {"command-line", "GetCommandLineArgs", "{fn}()", {"pass", "E21", "E21", "E21", "E21", "pass"}},
    {"default-auth",
     "SetHttpDefaultAuth",
     "{fn}('user', 'secret')",
     {"pass", "E21", "E21", "E21", "E21", "pass"}},
};

std::string RoadReplaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string RoadText(const Road& road, const std::string& fn, const std::string& root,
                     const std::string& port, size_t caller) {
  std::string text = RoadReplaced(road.text, "{fn}", fn);
  text = RoadReplaced(text, "{root}", root);
  text = RoadReplaced(text, "{port}", port);
  return RoadReplaced(text, "{i}", std::to_string(caller));
}

// A probe line "<tag> pass" or "<tag> E<number>": a page writes it to its
// answer, the console prints it.
std::string RoadProbe(const std::string& tag, const std::string& call, bool page) {
  const std::string write = page ? "Response.Write(" : "print(";
  const std::string end = page ? " + '\\n')" : ")";
  return "try { r = " + call + "; " + write + "'" + tag + " pass'" + end + "; } catch (e) { " +
         write + "'" + tag + " E' + (e.number - 1000)" + end + "; }\n";
}

TEST(AccessGateProgramTest, ProcessAndFileRoadsAnswerEachCallerAsTheirClassSays) {
  const char* bin = getenv("TARVO_BIN");
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(bin, nullptr);
  ASSERT_NE(fixtures, nullptr);
  const fs::path samples = fs::path(fixtures) / "../../samples";
  TempDir dir;
  const std::string root = dir.path().string();
  dir.WriteFile("secret.txt", "TOPSECRET");
  fs::create_directories(dir.path() / "tmp");
  const std::string port = std::to_string(nettest::FreePort());
  const std::string peer_port = std::to_string(nettest::FreePort());
  WriteGateTenantApps(dir, samples, "roads-" + port, port);

  // The pages and the console script: every road as each caller.
  std::string main_page = "<% var r, p, q;\n";
  std::string acme_page = "<% var r, p, q;\n";
  std::string console = "var r, p, q;\n";
  const auto page_probe = [](const std::string& tag, const std::string& call) {
    return RoadProbe(tag, call, true);
  };
  const auto console_probe = [](const std::string& tag, const std::string& call) {
    return RoadProbe(tag, call, false);
  };
  for (const Road& road : kRoads) {
    const auto tag = [&](size_t caller) {
      return std::string(road.name) + "/" + std::to_string(caller);
    };
    const auto text = [&](size_t caller) {
      return RoadText(road, road.function, root, peer_port, caller);
    };
    const bool main_called = std::string(road.answers[0]) != "-";
    if (main_called) main_page += page_probe(tag(0), text(0));
    acme_page += page_probe(tag(1), text(1));
    const std::string safe = "var p, q, g = F; " + RoadText(road, "g", root, peer_port, 2);
    main_page += page_probe(
        tag(2), "SafeEval('" + RoadReplaced(safe, "'", "\\'") + "', [{F: " + road.function + "}])");
    main_page += page_probe(tag(3), "ArrayExtract([1], \"" + text(3) + "\")");
    acme_page += page_probe(tag(4), "ArrayExtract([1], \"" + text(4) + "\")");
    if (std::string(road.answers[5]) != "-") console += console_probe(tag(5), text(5));
  }
  // A package handed to a Safe script keeps its files from it.
  main_page += page_probe("package-handed/2", "SafeEval('P.AddFile(\\'h\\', \\'" + root +
                                                  "/secret.txt\\')', [{P: FilePackage()}])");
  // The pair the main page set goes with its own next request only; the
  // tenant's request after it and the main application's next request
  // carry none.
  const std::string peer = "'http://127.0.0.1:" + peer_port;
  main_page += page_probe("after/0", "HttpRequest(" + peer + "/ask-after-0')");
  acme_page += page_probe("after/1", "HttpRequest(" + peer + "/ask-after-1')");
  dir.WriteFile("main/web/roads.htm", main_page + "%>");
  dir.WriteFile("acme/web/roads.htm", acme_page + "%>");
  dir.WriteFile(
      "main/web/next.htm",
      "<% var r;\n" + page_probe("next/0", "HttpRequest(" + peer + "/ask-next-0')") + "%>");
  const std::string script = dir.WriteFile("tmp/console.js", console + "print('console alive');\n");
  const std::string console_ini = dir.WriteFile(
      "tmp/console.ini",
      "APP-ID: roads-console-" + port + "\nPORT: " + std::to_string(nettest::FreePort()) +
          "\nLOG-DIR: " + root + "/logs\nX-SHELL-COMMAND: ShellEval\nRESTRICTED-SYS-ACCESS: 1\n");
  const std::string recorder = dir.WriteFile("recorder.py", kRecordingPeer);
  const std::string curl = "curl -s --resolve acme.ex.com:" + port +
                           ":127.0.0.1 --resolve ex.com:" + port + ":127.0.0.1 ";
  const std::string acme = "http://acme.ex.com:" + port + "/";
  const std::string main = "http://ex.com:" + port + "/";
  const std::string tarvo = std::string(bin) + "/tarvo";
  // The first answer may take long on a busy machine: up to two minutes.
  const std::string out = RunCommand(
      std::string(nettest::kPython) + " " + ShellQuote(recorder) + " " + peer_port + " " +
      ShellQuote(root + "/requests") + " & rec=$!; TMPDIR=" + ShellQuote(root + "/tmp") + " " +
      ShellQuote(tarvo) + " -ini=" + ShellQuote(root + "/main/Tarvo.ini") + " /u >>" +
      ShellQuote(root + "/out") + " 2>&1 & pid=$!; for i in $(seq 2400); do " + curl +
      "-f -o /dev/null " + acme + "default.htm && break; sleep 0.05; done; " + curl + main +
      "roads.htm | tr -d '\\r'; " + curl + acme + "roads.htm | tr -d '\\r'; " + curl + main +
      "next.htm | tr -d '\\r'; echo; echo alive $(" + curl + "-o /dev/null -w '%{http_code}' " +
      main + "next.htm); kill -TERM $pid; wait $pid; echo rc=$?; printf 'x-shell %s\\nquit\\n' " +
      ShellQuote(script) + " | TMPDIR=" + ShellQuote(root + "/tmp") + " timeout 300 " +
      ShellQuote(tarvo) + " -ini=" + ShellQuote(console_ini) + " 2>&1; kill $rec; wait $rec");
  std::map<std::string, std::string> answers;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.rfind(' ');
    if (space != std::string::npos) answers[line.substr(0, space)] = line.substr(space + 1);
  }
  const auto expect = [&](const std::string& tag, const std::string& want, const char* caller) {
    const auto found = answers.find(tag);
    EXPECT_EQ(found == answers.end() ? "(no answer)" : found->second, want)
        << tag << " as " << caller;
  };
  for (const Road& road : kRoads) {
    for (size_t i = 0; i < kRoadCallerCount; ++i) {
      if (std::string(road.answers[i]) == "-") continue;
      expect(std::string(road.name) + "/" + std::to_string(i), road.answers[i], kRoadCallers[i]);
    }
  }
  expect("package-handed/2", "E21", kRoadCallers[2]);
  expect("after/0", "pass", kRoadCallers[0]);
  expect("alive", "200", "the server after the roads");
  EXPECT_NE(out.find("\nconsole alive"), std::string::npos) << out;
  EXPECT_NE(out.find("rc=0"), std::string::npos) << out << dir.ReadFile("out");
  // Only the main page's files were written.
  for (size_t i = 0; i < kRoadCallerCount; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(fs::exists(dir.path() / ("written-" + n + ".pkg")), i == 0) << kRoadCallers[i];
    EXPECT_EQ(fs::exists(dir.path() / "main/web" / ("planted-" + n + ".htm")), i == 0)
        << kRoadCallers[i];
  }
  // The peer saw the main page's upgrade and none of a refused caller's;
  // the pair went with the main page's own request only.
  const std::string sent = dir.ReadFile("requests");
  EXPECT_NE(sent.find("GET /ws-0 "), std::string::npos) << sent;
  for (const char* refused : {"/ws-2 ", "/ws-3 ", "/ws-4 "}) {
    EXPECT_EQ(sent.find(refused), std::string::npos) << refused << "\n" << sent;
  }
  // The last request to a path (a retry with the pair follows the first).
  const auto request = [&](const std::string& path) {
    const size_t at = sent.rfind("GET " + path + " ");
    return at == std::string::npos ? std::string("(none)")
                                   : sent.substr(at, sent.find("=====", at) - at);
  };
  const std::string pair = "Authorization: Basic dXNlcjpzZWNyZXQ=";
  EXPECT_NE(request("/ask-after-0").find(pair), std::string::npos) << sent;
  for (const char* other : {"/ask-after-1", "/ask-next-0"}) {
    EXPECT_NE(request(other), "(none)") << other << "\n" << sent;
    EXPECT_EQ(request(other).find("Authorization"), std::string::npos) << other << "\n" << sent;
  }
}

}  // namespace
