// What no script may do to the server, through the real program on copies
// of its own folder: recurse through built-ins until the stack runs out,
// reach the system from a tenant's page or under "RESTRICTED-SYS-ACCESS",
// pack files from outside the allowed folders, or forge lines of its own
// HTTP requests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/recording_peer.h"

namespace {

namespace fs = std::filesystem;

constexpr const char kGuardExceeded[] = "Maximal recursion level exceeded";

// A scratch folder with a copy of the program in prog/ (the program
// hard-linked, its design folders copied), so that whatever a script
// writes beside the program lands here and the program folder it runs
// from is this one.
struct GuardProgramCopy {
  TempDir dir;
  std::string root;
  std::string prog;

  GuardProgramCopy() {
    const char* bin = getenv("TARVO_BIN");
    EXPECT_NE(bin, nullptr);
    if (bin == nullptr) return;
    root = dir.path().string();
    prog = root + "/prog";
    fs::create_directories(prog);
    fs::create_hard_link(fs::path(bin) / "tarvo", fs::path(prog) / "tarvo");
    for (const char* design : {"app", "app_ui"}) {
      fs::copy(fs::path(bin) / design, fs::path(prog) / design, fs::copy_options::recursive);
    }
  }

  // A settings file under name (relative to the scratch folder).
  std::string Settings(const std::string& name, const std::string& app_id, const std::string& port,
                       const std::string& extra) const {
    fs::create_directories((dir.path() / name).parent_path());
    return dir.WriteFile(name, "APP-ID: " + app_id + "\nPORT: " + port + "\nLOG-DIR: " + root +
                                   "/logs\nX-SHELL-COMMAND: ShellEval\n" + extra);
  }

  // The shell command of a console run of the script (saved under name)
  // that quits afterwards.
  std::string ConsoleCommand(const std::string& name, const std::string& script,
                             const std::string& extra_settings) const {
    const std::string path = dir.WriteFile(name + ".js", script);
    const std::string ini =
        Settings(name + ".ini", name, std::to_string(nettest::FreePort()), extra_settings);
    return "printf 'x-shell %s\\nquit\\n' " + ShellQuote(path) + " | timeout 300 " +
           ShellQuote(prog + "/tarvo") + " -ini=" + ShellQuote(ini) + " 2>&1";
  }
  std::string Console(const std::string& script, const std::string& extra_settings) const {
    return RunCommand(ConsoleCommand("console", script, extra_settings));
  }

  // Shell steps that start the program as a user daemon on the settings
  // file in the background (its pid in the named variable) and wait until
  // url answers.
  std::string Start(const std::string& ini, const std::string& var, const std::string& url,
                    const std::string& curl = "curl -s") const {
    return ShellQuote(prog + "/tarvo") + " -ini=" + ShellQuote(ini) + " /u >>" +
           ShellQuote(root + "/out") + " 2>&1 & " + var + "=$!; for i in $(seq 2400); do " + curl +
           " -o /dev/null " + ShellQuote(url) + " && break; sleep 0.05; done; ";
  }
  static std::string Stop(const std::string& var) {
    return "kill -TERM $" + var + "; wait $" + var + "; echo rc=$?; ";
  }
  std::string Out() const { return dir.ReadFile("out"); }
};

// A probe line of a console script: "<name> exceeded" when the call ends
// in the recursion error (thrown, or written into a page's output).
std::string GuardRecursionProbe(const std::string& name, const std::string& call) {
  return "try { r = String(" + call + "); print('" + name +
         " ' + (r.indexOf(M) >= 0 ? 'exceeded' : 'returned')); }"
         " catch (x) { print('" +
         name + " ' + (String(x).indexOf(M) >= 0 ? 'exceeded' : 'failed ' + x)); }\n";
}

// Every built-in that runs script text, driven into running itself.
TEST(SystemGuardProgramTest, BuiltInsThatRunScriptTextEndSelfRecursionInAnError) {
  GuardProgramCopy copy;
  const std::string d = copy.root + "/";
  copy.dir.WriteFile("self.htm", "<%= EvalCodePageUrl('" + d + "self.htm') %>");
  copy.dir.WriteFile("self_env.htm",
                     "<% EvalCodePageUrl('" + d + "self_env.htm', 'caller-env'); %>");
  copy.dir.WriteFile("a.htm", "<%= EvalCodePageUrl('" + d + "b.htm') %>");
  copy.dir.WriteFile("b.htm", "<%= EvalCodePageUrl('" + d + "a.htm') %>");
  copy.dir.WriteFile("rich.htm", "<%= EvalRichCodePageUrl('" + d + "rich.htm') %>");
  copy.dir.WriteFile("self.js", "EvalCodeUrl('" + d + "self.js')");
  copy.dir.WriteFile("call.js",
                     "function f() { return CallCodeUrlFunction('" + d + "call.js', 'f'); }\n");
  copy.dir.WriteFile("method.js",
                     "function m() { return CallCodeUrlMethod({}, '" + d + "method.js', 'm'); }\n");
  const std::vector<std::pair<std::string, std::string>> probes = {
      {"in-place", "InPlaceEval(q)"},
      {"page-text", "EvalCodePage(p)"},
      {"page-text-strict", "EvalCodePage(p, true)"},
      {"page-url", "EvalCodePageUrl('" + d + "self.htm')"},
      {"page-url-env", "EvalCodePageUrl('" + d + "self_env.htm', 'caller-env')"},
      {"page-pair", "EvalCodePageUrl('" + d + "a.htm')"},
      {"rich-page", "EvalRichCodePageUrl('" + d + "rich.htm')"},
      {"code-url", "EvalCodeUrl('" + d + "self.js')"},
      {"code-function", "CallCodeUrlFunction('" + d + "call.js', 'f')"},
      {"code-method", "CallCodeUrlMethod({}, '" + d + "method.js', 'm')"},
  };
  std::string script = "var M = '" + std::string(kGuardExceeded) +
                       "';\nvar r, q = 'InPlaceEval(q)', "
                       "p = '<' + '%= EvalCodePage(p) %' + '>';\n";
  std::string expected;
  for (const auto& [name, call] : probes) {
    script += GuardRecursionProbe(name, call);
    expected += name + " exceeded\n";
  }
  script += "print('still here');\n";
  // Without the recursion check these calls go deepest.
  const std::string out = copy.Console(script, "");
  std::string got;
  for (const auto& [name, call] : probes) {
    const size_t at = out.find("\n" + name + " ");
    got += at == std::string::npos ? name + " missing\n"
                                   : out.substr(at + 1, out.find('\n', at + 1) - at);
  }
  EXPECT_EQ(got, expected) << out;
  EXPECT_NE(out.find("still here\n"), std::string::npos) << out;
}

// A raw client: prints the status of the page's answer and whether its
// body names the recursion error, whatever the size of the answer.
constexpr const char kGuardRawClient[] = R"(import socket, sys
conn = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=120)
conn.sendall(b'GET /' + sys.argv[2].encode() + b' HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n')
data = b''
while True:
    chunk = conn.recv(65536)
    if not chunk:
        break
    data += chunk
head, _, body = data.partition(b'\r\n\r\n')
status = head.split(b' ')[1].decode() if head else 'none'
print(status, 'exceeded' if b'Maximal recursion level exceeded' in body else 'missing')
)";

// Pages that include themselves, or each other, through the web road:
// each answers the error, and the server serves the next page.
TEST(SystemGuardProgramTest, IncludeCyclesOfPagesAnswerAnErrorAndTheServerGoesOn) {
  GuardProgramCopy copy;
  fs::create_directories(copy.dir.path() / "web");
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"cyc.htm", "<% EvalCodePageUrl('cyc.htm', 'caller-env'); %>"},
      {"cyc2.htm", "<%= EvalCodePageUrl('cyc2.htm') %>"},
      {"a.htm", "<% EvalCodePageUrl('b.htm', 'caller-env'); %>"},
      {"b.htm", "<% EvalCodePageUrl('a.htm', 'caller-env'); %>"},
      {"a2.htm", "<%= EvalCodePageUrl('b2.htm') %>"},
      {"b2.htm", "<%= EvalCodePageUrl('a2.htm') %>"},
      {"ie.htm", "<% var q = 'InPlaceEval(q)'; InPlaceEval(q); %>"},
      {"ecp.htm", "<% var p = '<' + '%= EvalCodePage(p) %' + '>'; %><%= EvalCodePage(p) %>"},
  };
  for (const auto& [name, text] : pages) copy.dir.WriteFile("web/" + name, text);
  copy.dir.WriteFile("web/ok.htm", "<p>ok <%= 6 * 7 %></p>");
  const std::string client = copy.dir.WriteFile("client.py", kGuardRawClient);
  for (const char* settings : {"", "RECURSION-CHECK: 1\n"}) {
    SCOPED_TRACE(settings);
    const std::string port = std::to_string(nettest::FreePort());
    const std::string base = "http://127.0.0.1:" + port + "/";
    const std::string ini = copy.Settings(
        "web.ini", "cycles", port, std::string("WEB-DIR: ") + copy.root + "/web\n" + settings);
    std::string steps;
    std::string expected;
    // The pages that fail write the error into the answer's body; those
    // that include with their own output show the error in it.
    for (const auto& [name, answer] : {std::pair<const char*, const char*>{"cyc.htm", "500"},
                                       {"cyc2.htm", "200"},
                                       {"a.htm", "500"},
                                       {"a2.htm", "200"},
                                       {"ie.htm", "500"},
                                       {"ecp.htm", "200"}}) {
      steps += "echo " + std::string(name) + " $(" + nettest::kPython + " " + ShellQuote(client) +
               " " + port + " " + name + ") $(curl -s -o /dev/null -w '%{http_code}' " +
               ShellQuote(base + "ok.htm") + "); ";
      expected += std::string(name) + " " + answer + " exceeded 200\n";
    }
    EXPECT_EQ(RunCommand(copy.Start(ini, "pid", base + "ok.htm", "curl -sf") + steps + "curl -s " +
                         ShellQuote(base + "ok.htm") + "; echo; " + copy.Stop("pid")),
              expected + "<p>ok 42</p>\nrc=0")
        << copy.Out();
  }
}

// A console line that prints "<name> done" or "<name> E<status>".
std::string GuardConsoleProbe(const std::string& name, const std::string& call) {
  return "try { " + call + "; print('" + name + " done'); } catch (e) { print('" + name +
         " E' + (e.number - 1000)); }\n";
}

// The same for a page: the line goes to the response.
std::string GuardPageProbe(const std::string& name, const std::string& call) {
  return "try { " + call + "; Response.Write('" + name +
         " done\\n'); } catch (e) { Response.Write('" + name +
         " E' + (e.number - 1000) + '\\n'); }\n";
}

// The lines of out that begin with one of the names, in the names' order.
std::string GuardLinesOf(const std::string& out, const std::vector<std::string>& names) {
  std::string got;
  for (const std::string& name : names) {
    const size_t at = out.find(name + " ");
    got += at == std::string::npos || (at > 0 && out[at - 1] != '\n')
               ? name + " missing\n"
               : out.substr(at, out.find('\n', at) - at + 1);
  }
  return got;
}

// A second program that runs as a user daemon of its own name and serves
// a page, so that a script can try to stop it.
struct GuardVictim {
  std::string name;
  std::string url;
  std::string start;

  explicit GuardVictim(const GuardProgramCopy& copy) {
    const std::string port = std::to_string(nettest::FreePort());
    name = "tarvo-victim-" + port;
    url = "http://127.0.0.1:" + port + "/ok.htm";
    fs::create_directories(copy.dir.path() / "victim");
    copy.dir.WriteFile("victim/ok.htm", "alive");
    start = copy.Start(
        copy.Settings("victim/Tarvo.ini", name, port, "WEB-DIR: " + copy.root + "/victim\n"),
        "victim", url);
  }
  // Prints "victim <answer>".
  std::string Probe() const { return "echo victim $(curl -s " + ShellQuote(url) + "); "; }
};

// A main application and its tenant "acme", each a copy of the sample.
struct GuardTenantApps {
  std::string port = std::to_string(nettest::FreePort());
  std::string start;

  GuardTenantApps(const GuardProgramCopy& copy, const std::string& main_page,
                  const std::string& acme_page) {
    const char* fixtures = getenv("TARVO_FIXTURES");
    EXPECT_NE(fixtures, nullptr);
    if (fixtures == nullptr) return;
    const fs::path samples = fs::path(fixtures) / ".." / ".." / "samples";
    AddApplication(copy, samples, "main",
                   "APP-ID: guard-" + port + "\nPORT: " + port + "\nLOG-DIR: " + copy.root +
                       "/logs\nMULTI-TENANT: 1\nTENANT-BASE-DOMAIN: ex.com\n");
    AddApplication(copy, samples, "acme", "");
    copy.dir.WriteFile("main/web/sys.htm", main_page);
    copy.dir.WriteFile("acme/web/sys.htm", acme_page);
    std::string module = copy.dir.ReadFile("main/app/contacts/contacts_module.js");
    module += "\nfunction OnModuleStart() {\n  RegisterTenantApplication('acme', '" + copy.root +
              "/acme', '" + copy.root + "/acme/data');\n}\n";
    copy.dir.WriteFile("main/app/contacts/contacts_module.js", module);
    start = copy.Start(copy.root + "/main/Tarvo.ini", "pid", Url("acme.ex.com", "default.htm"),
                       Curl("acme.ex.com") + "-f");
  }

  static void AddApplication(const GuardProgramCopy& copy, const fs::path& samples,
                             const std::string& name, const std::string& extra) {
    const fs::path home = copy.dir.path() / name;
    fs::create_directories(home);
    fs::copy(samples / "app", home / "app", fs::copy_options::recursive);
    fs::copy(samples / "web", home / "web", fs::copy_options::recursive);
    const std::string h = home.string();
    copy.dir.WriteFile(name + "/Tarvo.ini", extra + "WEB-DIR: " + h +
                                                "/web\nAPPLICATION-MODULE: contacts\n"
                                                "DB-DIR: app " +
                                                h + "/app/app\nDB-DIR: contacts " + h +
                                                "/app/contacts\nDB-DIR: data " + h + "/data\n");
  }
  std::string Curl(const std::string& host) const {
    return "curl -s --resolve " + host + ":" + port + ":127.0.0.1 ";
  }
  std::string Url(const std::string& host, const std::string& page) const {
    return "http://" + host + ":" + port + "/" + page;
  }
  std::string Page(const std::string& host) const {
    return Curl(host) + ShellQuote(Url(host, "sys.htm")) + " | tr -d '\\r'; ";
  }
};

// A tenant's page reaches nothing of the system: no process starts, no
// registry key is written, no service or daemon is touched; the main
// application, without the restriction, still runs programs and writes
// the registry.
TEST(SystemGuardProgramTest, ATenantsPageIsKeptFromTheSystem) {
  GuardProgramCopy copy;
  GuardVictim victim(copy);
  const std::string& r = copy.root;
  const std::string key = "'HKEY_LOCAL_MACHINE\\\\TarvoGuard";
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"load", "LoadFileData('/etc/hostname')"},
      {"process",
       "ProcessExecute('/bin/sh', '-c \"echo tenant >" + r + "/tenant-marker\"', 'wait')"},
      {"shell", "ShellExecute('open', '" + r + "/acme/web/sys.htm')"},
      {"reg-str", "SetSysRegStrValue(" + key + "Tenant', 'v', 'x')"},
      {"reg-int", "SetSysRegIntegerValue(" + key + "Tenant', 'n', 1)"},
      {"reg-exists", "SysRegKeyExists(" + key + "Main')"},
      {"reg-remove", "RemoveSysRegKey(" + key + "Main')"},
      {"reg-remove-empty", "RemoveEmptySysRegKey(" + key + "Main')"},
      {"reg-children", "GetSysRegKeyChildNames('HKEY_LOCAL_MACHINE\\\\')"},
      {"register", "RegisterDaemon('tarvo-guard', 'Guard', '" + copy.prog + "/tarvo')"},
      {"unregister", "UnregisterDaemon('tarvo-guard')"},
      {"start", "DaemonStart('tarvo-guard')"},
      {"stop", "DaemonStop('tarvo-guard')"},
      {"user-stop", "UserDaemonStop('" + victim.name + "')"},
      {"word", "WordExecute('print', 'text', 'x')"},
      {"outlook", "AddOutlookEvent('subject', 'place', 'note')"},
  };
  std::string acme_page = "<%\n";
  std::vector<std::string> names;
  std::string expected;
  for (const auto& [name, call] : calls) {
    acme_page += GuardPageProbe(name, call);
    names.push_back(name);
    expected += name + " E21\n";
  }
  acme_page += "%>";
  const std::string main_page =
      "<%\n" +
      GuardPageProbe("main-process", "ProcessExecute('/bin/sh', '-c \"echo main >" + r +
                                         "/main-marker\"', 'wait')") +
      GuardPageProbe("main-registry", "SetSysRegStrValue(" + key + "Main', 'v', 'main')") +
      "Response.Write('main-read ' + GetSysRegStrValue(" + key + "Main', 'v') + '\\n'); %>";
  GuardTenantApps apps(copy, main_page, acme_page);
  const std::string out =
      RunCommand(victim.start + apps.start + apps.Page("acme.ex.com") + victim.Probe() +
                 apps.Page("ex.com") + copy.Stop("pid") + copy.Stop("victim"));
  names.insert(names.end(), {"victim", "main-process", "main-registry", "main-read", "rc=0"});
  EXPECT_EQ(GuardLinesOf(out + "\n", names),
            expected +
                "victim alive\nmain-process done\nmain-registry done\nmain-read main\n"
                "rc=0 missing\n")
      << out << "\n"
      << copy.Out();
  EXPECT_NE(out.find("rc=0\nrc=0"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(r + "/tenant-marker"));
  EXPECT_EQ(copy.dir.ReadFile("main-marker"), "main\n");
  const std::string registry = RunCommand("cat " + ShellQuote(copy.prog) + "/registry/*");
  EXPECT_NE(registry.find("TarvoGuardMain"), std::string::npos) << registry;
  EXPECT_EQ(registry.find("TarvoGuardTenant"), std::string::npos) << registry;
}

// UserDaemonStop is refused under the restriction as DaemonStop is; a
// console without it stops the daemon.
TEST(SystemGuardProgramTest, OnlyAnUnrestrictedScriptStopsAnotherUserDaemon) {
  GuardProgramCopy copy;
  GuardVictim victim(copy);
  const std::string stop = GuardConsoleProbe("user-stop", "UserDaemonStop('" + victim.name + "')") +
                           GuardConsoleProbe("service-stop", "DaemonStop('" + victim.name + "')");
  const std::string out = RunCommand(
      victim.start + copy.ConsoleCommand("restricted", stop, "RESTRICTED-SYS-ACCESS: 1\n") +
      " | grep 'stop '; " + victim.Probe() + copy.ConsoleCommand("free", stop, "") +
      " | grep '^user-stop'; wait $victim; echo ended=$?");
  EXPECT_EQ(out, "user-stop E21\nservice-stop E21\nvictim alive\nuser-stop done\nended=0")
      << copy.Out();
}

// Under the restriction ZipCreate's names are checked where they lead from
// the base folder, links followed: nothing from outside is packed and no
// archive is written, while names inside the program folder still pack.
TEST(SystemGuardProgramTest, ZipCreateKeepsRelativeNamesInsideTheAllowedFolders) {
  GuardProgramCopy copy;
  const std::string& p = copy.prog;
  fs::create_directories(copy.dir.path() / "outside");
  fs::create_directories(copy.dir.path() / "prog" / "sub");
  copy.dir.WriteFile("outside/secret.txt", "TOP SECRET\n");
  copy.dir.WriteFile("prog/in.txt", "inside\n");
  copy.dir.WriteFile("prog/sub/x.txt", "below\n");
  fs::create_directory_symlink("../outside", copy.dir.path() / "prog" / "lnk");
  fs::create_directory_symlink("sub", copy.dir.path() / "prog" / "inlnk");
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"up", "'../outside/secret.txt'"},
      {"link", "'lnk/secret.txt'"},
      {"down-up", "'sub/../../outside/secret.txt'"},
      {"absolute", "'" + copy.root + "/outside/secret.txt'"},
      {"mixed", "'in.txt', 'lnk/secret.txt'"},
  };
  std::string script;
  std::vector<std::string> names;
  std::string expected;
  for (const auto& [name, list] : refused) {
    script += GuardConsoleProbe(
        name, "ZipCreate('" + p + "/" + name + ".zip', [" + list + "], 'BaseDir=" + p + "')");
    names.push_back(name);
    expected += name + " E21\n";
  }
  script += GuardConsoleProbe("inside", "ZipCreate('" + p +
                                            "/ok.zip', ['in.txt', 'sub/x.txt', "
                                            "'inlnk/x.txt'], 'BaseDir=" +
                                            p + "')") +
            GuardConsoleProbe("load", "LoadFileData('" + copy.root + "/outside/secret.txt')");
  names.insert(names.end(), {"inside", "load"});
  const std::string out = copy.Console(script, "RESTRICTED-SYS-ACCESS: 1\n");
  EXPECT_EQ(GuardLinesOf(out, names), expected + "inside done\nload E21\n") << out;
  for (const auto& [name, list] : refused) {
    EXPECT_FALSE(fs::exists(p + "/" + name + ".zip")) << name;
  }
  EXPECT_EQ(RunCommand("unzip -Z1 " + ShellQuote(p + "/ok.zip") + " | sort"),
            "in.txt\ninlnk/x.txt\nsub/x.txt");
}

// Script requests carry no line a cookie, the target or a header name
// would forge; ordinary cookies and headers go out byte for byte.
TEST(SystemGuardProgramTest, ScriptRequestsCarryNoForgedLines) {
  GuardProgramCopy copy;
  const std::string port = std::to_string(nettest::FreePort());
  const std::string log = copy.root + "/requests";
  const std::vector<std::pair<std::string, std::string>> bytes = {
      {"cr", "'\\r'"},
      {"lf", "'\\n'"},
      {"nul", "String.fromCharCode(0)"},
      {"del", "String.fromCharCode(127)"}};
  std::string script = "var u = 'http://127.0.0.1:" + port + "';\n";
  std::vector<std::string> names;
  std::string expected;
  auto refuse = [&](const std::string& name, const std::string& call) {
    script += GuardConsoleProbe(name, call);
    names.push_back(name);
    expected += name + " E3\n";
  };
  for (const auto& [name, byte] : bytes) {
    refuse("cookie-name-" + name, "SetHttpCookie(u + '/', 'c' + " + byte + " + 'X-Inj: n', '1')");
    refuse("cookie-value-" + name,
           "SetHttpCookie(u + '/', 'c', '1' + " + byte + " + 'X-Inj: cookie')");
  }
  refuse("target-blank", "HttpRequest(u + '/a b HTTP/1.1')");
  refuse("header-blank", "HttpRequest(u + '/h', 'GET', '', 'X Bad: 1\\r\\n')");
  refuse("header-paren", "HttpRequest(u + '/h', 'GET', '', 'X(Bad): 1\\r\\n')");
  refuse("header-control",
         "HttpRequest(u + '/h', 'GET', '', 'X' + String.fromCharCode(1) + 'Bad: 1\\r\\n')");
  script += GuardConsoleProbe("cookie", "SetHttpCookie(u + '/', 'sid', 'abc 123')") +
            GuardConsoleProbe("request",
                              "HttpRequest(u + '/good?q=1', 'GET', '', "
                              "'X-Good: v 1;\\t2\\r\\nX_Odd.Name~: ok\\r\\n')");
  names.insert(names.end(), {"cookie", "request"});
  const std::string recorder = copy.dir.WriteFile("recorder.py", kRecordingPeer);
  const std::string out = RunCommand(
      std::string(nettest::kPython) + " " + ShellQuote(recorder) + " " + port + " " +
      ShellQuote(log) +
      " & rec=$!; for i in $(seq 600); do curl -s -o /dev/null http://127.0.0.1:" + port +
      "/probe && break; sleep 0.05; done; " + copy.ConsoleCommand("http", script, "") +
      "; kill $rec; wait $rec");
  EXPECT_EQ(GuardLinesOf(out, names), expected + "cookie done\nrequest done\n") << out;
  const std::string sent = copy.dir.ReadFile("requests");
  for (const char* forged : {"X-Inj", "Bad", "/a b", "/h "}) {
    EXPECT_EQ(sent.find(forged), std::string::npos) << forged << "\n" << sent;
  }
  for (const char* line : {"GET /good?q=1 HTTP/1.1\r\n", "\r\nCookie: sid=abc 123\r\n",
                           "\r\nX-Good: v 1;\t2\r\n", "\r\nX_Odd.Name~: ok\r\n"}) {
    EXPECT_NE(sent.find(line), std::string::npos) << line << "\n" << sent;
  }
}

}  // namespace
