// What restricted code may not do through Notes and reports, in the real
// program: load a native library (a real shared object built here, whose
// constructor leaves a marker file), open Notes files, or read a file
// through a report's picture. Restricted expressions of a console script
// (default settings and "RESTRICTED-SYS-ACCESS"), a tenant's page, and
// the unrestricted callers that still get their pictures; a library
// without the entry points is refused by name and unmapped again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// "TOPSECRET" and "ACMEPIC" as the RTF writes picture bytes.
constexpr const char kSecretHex[] = "544F50534543524554";
constexpr const char kAcmeHex[] = "41434D45504943";

// A scratch folder with a copy of the program (hard-linked, its design
// folders copied), a secret file, and lib/nnotes.dll: a real shared object
// without any Notes entry point whose constructor creates the marker.
struct GuardScratch {
  TempDir dir;
  std::string root;
  std::string prog;
  std::string marker;

  GuardScratch() {
    const char* bin = getenv("TARVO_BIN");
    EXPECT_NE(bin, nullptr);
    if (bin == nullptr) return;
    root = dir.path().string();
    prog = root + "/prog";
    marker = root + "/marker";
    fs::create_directories(prog);
    fs::create_hard_link(fs::path(bin) / "tarvo", fs::path(prog) / "tarvo");
    for (const char* design : {"app", "app_ui"}) {
      fs::copy(fs::path(bin) / design, fs::path(prog) / design, fs::copy_options::recursive);
    }
    dir.WriteFile("secret.txt", "TOPSECRET");
    fs::create_directories(dir.path() / "lib");
    dir.WriteFile("lib/m.c",
                  "#include <stdio.h>\n"
                  "__attribute__((constructor)) static void m(void) {\n"
                  "  FILE* f = fopen(\"" +
                      marker +
                      "\", \"a\");\n"
                      "  if (f != NULL) { fputs(\"loaded\\n\", f); fclose(f); }\n"
                      "}\n");
    EXPECT_EQ(RunCommand("gcc -shared -fPIC -o " + ShellQuote(root + "/lib/nnotes.dll") + " " +
                         ShellQuote(root + "/lib/m.c") + " 2>&1; echo rc=$?"),
              "rc=0");
  }

  std::string Settings(const std::string& name, const std::string& extra) const {
    return dir.WriteFile(name,
                         "APP-ID: " + name + "\nPORT: " + std::to_string(nettest::FreePort()) +
                             "\nLOG-DIR: " + root + "/logs\nX-SHELL-COMMAND: ShellEval\n" + extra);
  }
  // The console's output of the script, run by the program copy.
  std::string Console(const std::string& name, const std::string& script,
                      const std::string& extra) const {
    const std::string path = dir.WriteFile(name + ".js", script);
    const std::string ini = Settings(name + ".ini", extra);
    return RunCommand("printf 'x-shell %s\\nquit\\n' " + ShellQuote(path) + " | timeout 300 " +
                      ShellQuote(prog + "/tarvo") + " -ini=" + ShellQuote(ini) + " 2>&1");
  }
};

// The calls refused to restricted code, as script expressions; dir is the
// library's folder, root the scratch folder.
std::vector<std::pair<std::string, std::string>> RefusedCalls(const std::string& root) {
  return {
      {"lotus-dir", "NotesSession().SetLotusDir('" + root + "/lib')"},
      {"database", "NotesSession().GetDatabase('', '" + root + "/names.nsf')"},
      {"id-file", "NotesSession().SwitchToIDFile('" + root + "/user.id', 'pw')"},
      {"user-name", "NotesSession().UserName"},
      {"picture", "ReportToRtf('<QARSO-PRINT><IMG SRC=\\\"file://" + root +
                      "/secret.txt\\\"/></QARSO-PRINT>')"},
  };
}

// A script line printing "<name> E<status>", or "<name> done" with " hex"
// when the result holds the secret's bytes.
std::string Probe(const std::string& name, const std::string& call, const std::string& write) {
  return "try { r = String(" + call + "); " + write + "('" + name + " done' + (r.indexOf('" +
         kSecretHex + "') >= 0 ? ' hex' : '') + (r.indexOf('" + kAcmeHex +
         "') >= 0 ? ' acme' : '') + '\\n'); } catch (e) { " + write + "('" + name +
         " E' + (e.number - 1000) + '\\n'); }\n";
}

// The lines of out that begin with one of the names, in the names' order.
std::string LinesOf(const std::string& out, const std::vector<std::string>& names) {
  std::string got;
  for (const std::string& name : names) {
    const size_t at = out.find(name + " ");
    got += at == std::string::npos || (at > 0 && out[at - 1] != '\n')
               ? name + " missing\n"
               : out.substr(at, out.find('\n', at) - at + 1);
  }
  return got;
}

TEST(NotesReportGuardProgramTest, RestrictedExpressionsLoadNoLibraryAndReadNoPicture) {
  GuardScratch s;
  std::string script = "var r;\nfunction put(t) { print(t.substr(0, t.length - 1)); }\n";
  std::vector<std::string> names;
  std::string expected;
  for (const auto& [name, call] : RefusedCalls(s.root)) {
    script += Probe(name, "ArrayExtract([1], \"" + call + "\")", "put");
    names.push_back(name);
    expected += name + " E21\n";
  }
  // The console itself is not restricted: its picture is read.
  script += Probe("own-picture", RefusedCalls(s.root).back().second, "put");
  for (const char* settings : {"", "RESTRICTED-SYS-ACCESS: 1\n"}) {
    SCOPED_TRACE(settings);
    const std::string out = s.Console("restricted", script, settings);
    std::vector<std::string> all = names;
    all.push_back("own-picture");
    EXPECT_EQ(LinesOf(out, all),
              expected + (*settings == 0 ? "own-picture done hex\n" : "own-picture E21\n"))
        << out;
    EXPECT_EQ(out.find(std::string(kSecretHex) + "\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(s.marker)) << out;
  }
}

TEST(NotesReportGuardProgramTest, ATenantsPageReachesNoNotesAndOnlyItsOwnPictures) {
  GuardScratch s;
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(fixtures, nullptr);
  const fs::path samples = fs::path(fixtures) / ".." / ".." / "samples";
  const std::string port = std::to_string(nettest::FreePort());
  for (const std::string name : {"main", "acme"}) {
    const fs::path home = s.dir.path() / name;
    fs::create_directories(home);
    fs::copy(samples / "app", home / "app", fs::copy_options::recursive);
    fs::copy(samples / "web", home / "web", fs::copy_options::recursive);
    const std::string h = home.string();
    const std::string extra = name == "main" ? "APP-ID: notes-guard-" + port + "\nPORT: " + port +
                                                   "\nLOG-DIR: " + s.root +
                                                   "/logs\nMULTI-TENANT: 1\n"
                                                   "TENANT-BASE-DOMAIN: ex.com\n"
                                             : "";
    s.dir.WriteFile(name + "/Tarvo.ini", extra + "WEB-DIR: " + h +
                                             "/web\nAPPLICATION-MODULE: contacts\nDB-DIR: app " +
                                             h + "/app/app\nDB-DIR: contacts " + h +
                                             "/app/contacts\nDB-DIR: data " + h + "/data\n");
  }
  std::string module = s.dir.ReadFile("main/app/contacts/contacts_module.js");
  module += "\nfunction OnModuleStart() {\n  RegisterTenantApplication('acme', '" + s.root +
            "/acme', '" + s.root + "/acme/data');\n}\n";
  s.dir.WriteFile("main/app/contacts/contacts_module.js", module);
  s.dir.WriteFile("acme/web/pic.jpg", "ACMEPIC");

  std::string acme = "<% var r;\n";
  std::vector<std::string> names;
  std::string expected;
  for (const auto& [name, call] : RefusedCalls(s.root)) {
    acme += Probe(name, call, "Response.Write");
    names.push_back(name);
    expected += name + " E21\n";
  }
  const std::string own_picture = "ReportToRtf('<QARSO-PRINT><IMG SRC=\"file://" + s.root +
                                  "/acme/web/pic.jpg\"/></QARSO-PRINT>')";
  acme += Probe("tenant-picture", own_picture, "Response.Write") + "%>";
  s.dir.WriteFile("acme/web/guard.htm", acme);
  s.dir.WriteFile("main/web/guard.htm",
                  "<% var r;\n" +
                      Probe("main-picture", RefusedCalls(s.root).back().second, "Response.Write") +
                      "%>");
  names.insert(names.end(), {"tenant-picture", "main-picture"});
  expected += "tenant-picture done acme\nmain-picture done hex\n";

  const std::string curl = "curl -s --resolve acme.ex.com:" + port +
                           ":127.0.0.1 --resolve ex.com:" + port + ":127.0.0.1 ";
  const std::string url = "http://acme.ex.com:" + port + "/";
  const std::string out = RunCommand(
      ShellQuote(s.prog + "/tarvo") + " -ini=" + ShellQuote(s.root + "/main/Tarvo.ini") + " /u >>" +
      ShellQuote(s.root + "/out") + " 2>&1 & pid=$!; for i in $(seq 2400); do " + curl +
      "-f -o /dev/null " + url + "default.htm && break; sleep 0.05; done; " + curl + url +
      "guard.htm | tr -d '\\r'; " + curl + "http://ex.com:" + port +
      "/guard.htm | tr -d '\\r'; kill -TERM $pid; wait $pid; echo rc=$?");
  EXPECT_EQ(LinesOf(out, names), expected) << out << "\n" << s.dir.ReadFile("out");
  EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(s.marker));
}

// A folder whose nnotes.dll lacks the entry points: the call names the
// path and the first missing entry point, and the file is unmapped again.
TEST(NotesReportGuardProgramTest, AWrongLibraryIsNamedAndLeavesNothingMapped) {
  GuardScratch s;
  const std::string lib = s.root + "/lib/nnotes.dll";
  const std::string script =
      "try { NotesSession().SetLotusDir('" + s.root +
      "/lib'); print('lotus loaded'); } catch (e) { print('lotus E' + (e.number - 1000) + ' ' + "
      "e.message); }\n"
      "var maps = LoadUrlText('file:///proc/self/maps');\n"
      "print('mapped ' + (maps.indexOf('" +
      lib + "') >= 0) + ' ' + (maps.length > 0));\n";
  const std::string out = s.Console("wrong", script, "");
  EXPECT_EQ(
      LinesOf(out, {"lotus", "mapped"})
          .rfind("lotus E3 The Notes library " + lib + " has no entry point \"NotesInitExtended\"",
                 0),
      0u)
      << out;
  EXPECT_EQ(LinesOf(out, {"mapped"}), "mapped false true\n") << out;
  EXPECT_TRUE(fs::exists(s.marker));  // an ordinary script did load it
}

}  // namespace
