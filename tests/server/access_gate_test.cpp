// The access gate over every operation table the program installs: each
// row declares its access class (walked after the program's own start-up
// road), and the real `tarvo` answers every row as the class says for
// each kind of caller, from one table of expected answers. The code that
// scripts call (the built-in functions, the script classes that load
// native code) is walked the same way, and every row answers each kind of
// script caller as its class's line says.
#include "clientapi/access_gate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/caller_access.h"
#include "base/name_atom_table.h"
#include "gate_tenant_apps.h"
#include "net/net_test_peer.h"
#include "script/global_code_bindings.h"
#include "server/program_install.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Row {
  std::string table;
  std::string name;
  AccessClass access;
};

// The program's start-up road, once: the installs, then the script
// runtime's start, which binds the built-in functions.
void StartProgramOnce() {
  static const bool started = [] {
    InstallProgram();
    return StartProgramRuntime() == 0;
  }();
  ASSERT_TRUE(started);
}

struct CodeRow {
  std::string table;
  std::string name;
  CodeAccessClass access;
};

std::vector<CodeRow> ProgramCodeRows() {
  StartProgramOnce();
  std::vector<CodeRow> rows;
  ForEachCodeAccessRow(
      [](const CodeAccessRow& row, void* context) {
        static_cast<std::vector<CodeRow>*>(context)->push_back({row.table, row.name, row.access});
      },
      &rows);
  return rows;
}

// What is really bound in the Global environment after the start-up road:
// every native function and class constructor, with the class its
// binding declared (kUndeclared for one bound another way).
std::vector<CodeRow> GlobalBindingRows() {
  StartProgramOnce();
  std::vector<CodeRow> rows;
  ForEachGlobalBinding(
      [](uint64_t name, CodeAccessClass access, void* context) {
        static_cast<std::vector<CodeRow>*>(context)->push_back(
            {"global bindings", MemberNameTable().GetName(name).Text(), access});
      },
      &rows);
  return rows;
}

// The tables the program test below calls over HTTP; the SOAP, cluster
// and XQuery rows are called by access_gate_roads_test.cpp.
bool CalledHere(const std::string& table) {
  return table == "client API" || table == "desktop protocol" || table == "JSON API" ||
         table == "data service";
}

std::vector<Row> ProgramRows() {
  StartProgramOnce();
  std::vector<Row> rows;
  ForEachAccessRow(
      [](const AccessTableRow& row, void* context) {
        static_cast<std::vector<Row>*>(context)->push_back({row.table, row.name, row.access});
      },
      &rows);
  return rows;
}

TEST(AccessGateTest, EveryRowOfEveryTableDeclaresItsClass) {
  const std::vector<Row> rows = ProgramRows();
  std::set<std::string> tables;
  for (const Row& row : rows) {
    tables.insert(row.table);
    EXPECT_NE(row.access, AccessClass::kUndeclared)
        << row.table << " row " << row.name << " declares no access class";
  }
  // The walk reaches every annotated table through the start-up road.
  const std::set<std::string> expected = {"client API",       "desktop protocol",  "JSON API",
                                          "data service",     "SOAP web services", "cluster API",
                                          "XQuery built-ins", "WebSocket events"};
  EXPECT_EQ(tables, expected);
  // The code the scripts call: the built-in functions and the script
  // classes that load native code or read URLs.
  std::set<std::string> code_tables;
  std::set<std::string> script_classes;
  for (const CodeRow& row : ProgramCodeRows()) {
    code_tables.insert(row.table);
    if (row.table == "script classes") script_classes.insert(row.name);
    EXPECT_NE(row.access, CodeAccessClass::kUndeclared)
        << row.table << " row " << row.name << " declares no access class";
  }
  const std::set<std::string> expected_code = {"built-in functions", "script classes",
                                               "application properties",
                                               "application property setters",
                                               "application methods"};
  EXPECT_EQ(code_tables, expected_code);
  // Each script class that loads native code has its row on the walk.
  const std::set<std::string> expected_classes = {"ActiveXObject", "DllWrapper", "ExtAppConnector",
                                                  "ExtPluginConnector", "NotesSession",
                                                  "DotNetCoreHost"};
  EXPECT_EQ(script_classes, expected_classes);
}

// Every binding of the Global environment declares its class, whatever
// road bound it (the built-in table, a folder's class registrar), and the
// start-up check finds nothing undeclared. The names of the code tables
// are bound with their rows' classes: each class constructor that loads
// native code is on the walk as kSystem or kUnrestricted.
TEST(AccessGateTest, EveryGlobalBindingDeclaresItsClass) {
  const std::vector<CodeRow> rows = GlobalBindingRows();
  std::map<std::string, CodeAccessClass> bound;
  for (const CodeRow& row : rows) {
    bound[row.name] = row.access;
    EXPECT_NE(row.access, CodeAccessClass::kUndeclared)
        << "global binding " << row.name << " declares no access class";
  }
  EXPECT_EQ(CheckGlobalBindingsDeclared(), 0);
  // A row of a code table whose name a folder bound first is bound with
  // the row's class, so that the table says what the call meets.
  for (const CodeRow& row : ProgramCodeRows()) {
    if (bound.count(row.name) == 0) continue;
    EXPECT_EQ(CodeAccessClassName(bound[row.name]), std::string(CodeAccessClassName(row.access)))
        << row.table << " row " << row.name;
  }
  const std::map<std::string, CodeAccessClass> expected = {
      {"FilePackage", CodeAccessClass::kFiles},
      {"WebSocketClient", CodeAccessClass::kUrlRead},
      {"HttpRequest", CodeAccessClass::kUrlRead},
      {"SimulateCrash", CodeAccessClass::kProcess},
      {"RegisterGlobalEnvObject", CodeAccessClass::kProcess},
      {"SetHttpDefaultAuth", CodeAccessClass::kProcess},
      {"GetSysEnvironmentVariable", CodeAccessClass::kProcess},
      {"GetCommandLineArgs", CodeAccessClass::kProcess},
      {"DllWrapper", CodeAccessClass::kSystem},
      {"ActiveXObject", CodeAccessClass::kUnrestricted},
      {"ExtAppConnector", CodeAccessClass::kSystem},
      {"ExtPluginConnector", CodeAccessClass::kSystem},
  };
  for (const auto& [name, access] : expected) {
    ASSERT_TRUE(bound.count(name)) << name << " is not bound";
    EXPECT_EQ(CodeAccessClassName(bound[name]), std::string(CodeAccessClassName(access))) << name;
  }
}

// The callers a request can be: the sample's zones "kiosk" (open to
// anyone) and "partner" (a login's, no server methods), its login admin,
// the server administrator root, and a tenant's page: the tenant acme's
// own login owner (unknown to the main application) on the tenant's host.
// A Safe script and a restricted field expression are code callers, not
// requests: they never reach these tables (the code matrix below calls
// them).
struct CallerKind {
  const char* name;
  const char* login;   // "user:password" or ""
  const char* zone;    // "" outside zones
  const char* tenant;  // "" for the main application
};
constexpr CallerKind kCallers[] = {
    {"anonymous", "", "", ""},
    {"anonymous in an open zone", "", "kiosk", ""},
    {"login in a zone without methods", "admin:sample", "partner", ""},
    {"login", "admin:sample", "", ""},
    {"administrator", "root:rootpw", "", ""},
    {"tenant's page", "owner:acmepw", "", "acme"},
};

// The expected answer of the gate: "pass" (the handler answered: neither
// the login challenge, nor 403, nor the zone refusal), "401", "403", or
// "zone" ("Not allowed in restricted zone"). One line per class, one
// column per caller kind in the order of kCallers.
struct Expected {
  AccessClass access;
  const char* answers[std::size(kCallers)];
};
constexpr Expected kExpected[] = {
    {AccessClass::kAnyone, {"pass", "pass", "pass", "pass", "pass", "pass"}},
    {AccessClass::kLogin, {"401", "zone", "zone", "pass", "pass", "pass"}},
    {AccessClass::kZoneLogin, {"401", "401", "pass", "pass", "pass", "pass"}},
    {AccessClass::kZoneOpen, {"401", "pass", "pass", "pass", "pass", "pass"}},
    {AccessClass::kAdministrator, {"401", "zone", "zone", "403", "pass", "403"}},
};

std::string Repeated(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

const Expected* ExpectedFor(AccessClass access) {
  for (const Expected& line : kExpected) {
    if (line.access == access) return &line;
  }
  return nullptr;
}

// Every row is called with arguments that name nothing it could act on
// (a missing file the zone lists, no library, a query that does not
// parse), so that a row the gate lets through is answered by its
// handler's own argument error, never by a check bound to data.
constexpr char kClient[] = R"PY(
import base64, sys, urllib.error, urllib.request
base = sys.argv[1]
NS = "http://schemas.xmlsoap.org/soap/envelope/"
def call(table, name, login, zone, tenant):
    data, method = None, "POST"
    if table == "data service":
        url = base + "/services/LdsService"
        data = (f'<soap:Envelope xmlns:soap="{NS}"><soap:Body><{name}><Query>(</Query>'
                f'<Url>x-local://data/gate.xml</Url>'
                f'<LibName>nolib</LibName><MethodName>no</MethodName>'
                f'</{name}></soap:Body></soap:Envelope>').encode()
    elif table == "client API":
        url = base + "/api/qarso/" + name
        data = b""
    elif table == "desktop protocol":
        url = base + "/tarvo"
        data = ("Action: " + name + "\r\n\r\n").encode()
    else:
        url, method = base + "/api/qarso2/" + name, "GET"
    request = urllib.request.Request(url, data=data, method=method)
    request.add_header("Content-Type", "text/xml; charset=utf-8")
    if tenant:
        request.add_header("Host", tenant + ".ex.com:" + base.rsplit(":", 1)[1])
    if login:
        request.add_header("Authorization", "Basic " + base64.b64encode(login.encode()).decode())
    if zone:
        request.add_header("X-Qarso-Restricted-Zone", zone)
    try:
        with urllib.request.urlopen(request, timeout=120) as reply:
            status, body = reply.status, reply.read()
    except urllib.error.HTTPError as error:
        status, body = error.code, error.read()
    if status in (401, 403):
        return str(status)
    if b"Not allowed in restricted zone" in body:
        return "zone"
    return "pass"
for line in sys.stdin:
    table, name, login, zone, tenant = line.rstrip("\n").split("\t")
    print(f"{table}\t{name}\t{login}\t{zone}\t{tenant}\t{call(table, name, login, zone, tenant)}",
          flush=True)
)PY";

TEST(AccessGateProgramTest, EveryRowAnswersEachCallerAsItsClassSays) {
  const char* bin = getenv("TARVO_BIN");
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(bin, nullptr);
  ASSERT_NE(fixtures, nullptr);
  std::vector<Row> rows = ProgramRows();
  std::erase_if(rows, [](const Row& row) { return !CalledHere(row.table); });
  ASSERT_FALSE(rows.empty());
  const fs::path samples = fs::path(fixtures) / "../../samples";
  TempDir dir;
  fs::create_directories(dir.path() / "data");
  const std::string root = dir.path().string();
  // The zone "partner" lists the one URL the calls name, so that a row
  // the gate lets through meets no refusal of the zone's lists.
  fs::copy(samples / "app", dir.path() / "app", fs::copy_options::recursive);
  std::string module = dir.ReadFile("app/contacts/contacts_module.js");
  const std::string partner = "RegisterAppRestrictedZone('partner', {Catalogs: []";
  ASSERT_NE(module.find(partner), std::string::npos);
  module.insert(module.find(partner) + partner.size(), ", Urls: ['x-local://data/gate.xml']");
  // The tenant acme: the sample again, from a folder of its own, with its
  // own login owner (and no server administrator of its own).
  const fs::path acme = dir.path() / "acme";
  fs::create_directories(acme / "data");
  fs::copy(samples / "app", acme / "app", fs::copy_options::recursive);
  const std::string a = acme.string();
  dir.WriteFile("acme/Tarvo.ini", "CHARSET: utf-8\nWEB-DIR: " + (samples / "web").string() +
                                      "\nAPPLICATION-MODULE: contacts\nDB-DIR: app " + a +
                                      "/app/app\nDB-DIR: contacts " + a +
                                      "/app/contacts\nDB-DIR: data " + a +
                                      "/data\nSAMPLE-LOGIN: owner\nSAMPLE-PASSWORD: acmepw\n");
  module += "\nfunction OnModuleStart() {\n  RegisterTenantApplication('acme', '" + a + "', '" + a +
            "/data');\n}\n";
  dir.WriteFile("app/contacts/contacts_module.js", module);
  const uint16_t port = nettest::FreePort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string ini = dir.WriteFile(
      "Tarvo.ini",
      "APP-ID: sample\nCHARSET: utf-8\nPORT: " + std::to_string(port) + "\nLOG-DIR: " + root +
          "/logs\nMULTI-TENANT: 1\nTENANT-BASE-DOMAIN: ex.com\nWEB-DIR: " +
          (samples / "web").string() + "\nAPPLICATION-MODULE: contacts\nDB-DIR: app " + root +
          "/app/app\nDB-DIR: contacts " + root + "/app/contacts\nDB-DIR: data " + root +
          "/data\nSAMPLE-LOGIN: admin\nSAMPLE-PASSWORD: sample\nLDS-ADMIN-LOGIN: root\n"
          "LDS-ADMIN-PASSWORD: rootpw\n");
  const auto key = [](const Row& row, const CallerKind& caller) {
    return row.table + '\t' + row.name + '\t' + caller.login + '\t' + caller.zone + '\t' +
           caller.tenant;
  };
  std::ostringstream calls;
  for (const Row& row : rows) {
    for (const CallerKind& caller : kCallers) calls << key(row, caller) << '\n';
  }
  const std::string input = dir.WriteFile("calls.txt", calls.str());
  const std::string client = dir.WriteFile("client.py", kClient);
  // The first answer may take long on a busy machine: up to two minutes.
  const std::string out = RunCommand(
      std::string(bin) + "/tarvo -ini=" + ShellQuote(ini) + " /u >" + ShellQuote(root + "/out") +
      " 2>&1 & pid=$!; for i in $(seq 2400); do curl -s -o /dev/null " + base +
      "/ && break; sleep 0.05; done; python3 " + ShellQuote(client) + " " + base + " <" +
      ShellQuote(input) + "; kill -TERM $pid; wait $pid; echo rc=$?");
  std::map<std::string, std::string> answers;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t last = line.rfind('\t');
    if (last != std::string::npos) answers[line.substr(0, last)] = line.substr(last + 1);
  }
  std::map<AccessClass, int> counts;
  for (const Row& row : rows) {
    ++counts[row.access];
    const Expected* expected = ExpectedFor(row.access);
    if (expected == nullptr) {
      std::string got;
      for (const CallerKind& caller : kCallers) got += " " + answers[key(row, caller)];
      ADD_FAILURE() << row.table << " row " << row.name << " (" << AccessClassName(row.access)
                    << ") has no expected answers; the program answered" << got;
      continue;
    }
    for (size_t i = 0; i < std::size(kCallers); ++i) {
      const CallerKind& caller = kCallers[i];
      EXPECT_EQ(answers[key(row, caller)], expected->answers[i])
          << row.table << " row " << row.name << " (" << AccessClassName(row.access) << ") as "
          << caller.name;
    }
  }
  EXPECT_NE(out.find("rc=0"), std::string::npos) << out << dir.ReadFile("out");
  // The expected answers as a table, with the number of rows each line covers.
  std::cout << "| class | rows |";
  for (const CallerKind& caller : kCallers) std::cout << ' ' << caller.name << " |";
  std::cout << "\n|---|---|" << Repeated("---|", std::size(kCallers)) << '\n';
  for (const Expected& line : kExpected) {
    std::cout << "| " << AccessClassName(line.access) << " | " << counts[line.access] << " |";
    for (const char* answer : line.answers) std::cout << ' ' << answer << " |";
    std::cout << '\n';
  }
}

}  // namespace

namespace {

// The callers script code can be, in one program: the main application's
// page (unrestricted), a tenant's page, a Safe script (SafeEval, handed
// the function through its scope, so that the class and not the Safe
// environment's names decides) and a restricted field expression
// (ArrayExtract's expression, on the main page).
constexpr const char* kCodeCallers[] = {"application page", "tenant's page", "Safe script",
                                        "restricted field expression"};

// Every row of every code table is called without arguments by each
// caller. The answer is "E21" (refused: "Prohibited by security policy")
// or "pass" (any other answer: the call went past the class's rule to its
// handler, which mostly answers "Wrong number of arguments"). The
// application page, which every class lets through, must never get 21:
// so a row's handler does not answer 21 to the bare call by itself, and a
// 21 another caller gets is the caller's rule, not the handler's argument
// or path checks. One line per table and class, one column per caller
// kind in the order of kCodeCallers.
struct CodeExpected {
  const char* table;
  CodeAccessClass access;
  const char* answers[std::size(kCodeCallers)];
};
constexpr CodeExpected kCodeExpected[] = {
    {"global bindings", CodeAccessClass::kSafe, {"pass", "pass", "pass", "pass"}},
    {"global bindings", CodeAccessClass::kApplication, {"pass", "pass", "pass", "pass"}},
    {"global bindings", CodeAccessClass::kUnrestricted, {"pass", "pass", "E21", "E21"}},
    {"global bindings", CodeAccessClass::kFiles, {"pass", "pass", "E21", "E21"}},
    {"global bindings", CodeAccessClass::kUrlRead, {"pass", "pass", "E21", "E21"}},
    {"global bindings", CodeAccessClass::kProcess, {"pass", "E21", "E21", "E21"}},
    {"global bindings", CodeAccessClass::kSystem, {"pass", "E21", "E21", "E21"}},
};

const CodeExpected* CodeExpectedFor(const std::string& table, CodeAccessClass access) {
  for (const CodeExpected& line : kCodeExpected) {
    if (line.table == table && line.access == access) return &line;
  }
  return nullptr;
}

// Rows with no harmless call: called only by the callers their class
// refuses (SimulateCrash ends the process at once, without its stop).
const std::set<std::string> kCalledOnlyWhereRefused = {"SimulateCrash"};

// Rows whose handler refuses restricted code by a rule of its own, after a
// class that lets every caller through: FileName is bound in the Safe
// environment but answers 21 to any restricted context. Their answers
// replace their class's line.
struct OwnRefusal {
  const char* name;
  const char* answers[std::size(kCodeCallers)];
};
constexpr OwnRefusal kOwnRefusals[] = {
    {"FileName", {"pass", "pass", "E21", "E21"}},
    // Managed code reaches the whole process: a tenant takes the host only
    // when its page's application names it on an "ALLOW-OLE-OBJECT" line.
    {"DotNetCoreHost", {"pass", "E21", "E21", "E21"}},
};

// Calls bound to data, after the class let them through ({root} stands
// for the scratch folder holding secret.txt, outside the tenant's
// folders): the path rule refuses the tenant what lies outside its
// folders, and the application page really runs and loads what its
// classes allow.
struct BoundCall {
  const char* function;
  const char* arguments;
  const char* answers[std::size(kCodeCallers)];
};
constexpr BoundCall kBoundCalls[] = {
    {"FileSize", "'{root}/secret.txt'", {"pass", "E21", "E21", "E21"}},
    {"LoadUrlText", "'file://{root}/secret.txt'", {"pass", "E21", "E21", "E21"}},
    {"ProcessExecute", "'/bin/true'", {"pass", "E21", "E21", "E21"}},
    // The wrapper loads the C library for the application page only.
    {"DllWrapper", "'libc.so.6'", {"pass", "E21", "E21", "E21"}},
    // The automation functions are kept only from restricted contexts (the
    // program's in-process workbook server answers).
    {"ActiveXObject", "'Excel.Application'", {"pass", "pass", "E21", "E21"}},
};

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A page line printing "<tag> pass" or "<tag> E<number>" for one call.
std::string ProbeLine(const std::string& tag, const std::string& call) {
  return "try { r = " + call + "; Response.Write('" + tag + " pass\\n'); } catch (e) { " +
         "Response.Write('" + tag + " E' + (e.number - 1000) + '\\n'); }\n";
}

// The probes of one function as each caller: the application page and the
// tenant's page call it directly; the Safe script is handed it as F (read
// as a value: a call names only functions of the environment); the field
// expression names it in the Global environment. Callers left out of
// `callers` are not called.
struct CodePages {
  std::string main = "<% var r;\n";
  std::string tenant = "<% var r;\n";

  void Add(const std::string& tag, const std::string& function, const std::string& arguments,
           const bool (&callers)[std::size(kCodeCallers)]) {
    const std::string call = function + "(" + arguments + ")";
    if (callers[0]) main += ProbeLine(tag + "/0", call);
    if (callers[1]) tenant += ProbeLine(tag + "/1", call);
    const std::string safe_call = "var g = F; g(" + arguments + ")";
    if (callers[2]) {
      main += ProbeLine(tag + "/2", "SafeEval('" + Replaced(safe_call, "'", "\\'") +
                                        "', [{F: " + function + "}])");
    }
    if (callers[3]) main += ProbeLine(tag + "/3", "ArrayExtract([1], \"" + call + "\")");
  }
};

TEST(AccessGateProgramTest, EveryCodeRowAnswersEachScriptCallerAsItsClassSays) {
  const char* bin = getenv("TARVO_BIN");
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(bin, nullptr);
  ASSERT_NE(fixtures, nullptr);
  // What is really bound, not only what the tables declare.
  const std::vector<CodeRow> rows = GlobalBindingRows();
  ASSERT_FALSE(rows.empty());
  const fs::path samples = fs::path(fixtures) / "../../samples";
  TempDir dir;
  const std::string root = dir.path().string();
  dir.WriteFile("secret.txt", "TOPSECRET");
  const std::string port = std::to_string(nettest::FreePort());
  WriteGateTenantApps(dir, samples, "gate-" + port, port);

  // Each row's expected answers: its class's line, or its own refusal.
  std::map<std::string, const char* const*> expected;
  CodePages pages;
  for (const CodeRow& row : rows) {
    // The application object's members: access_gate_members_test.cpp.
    if (row.table.rfind("application ", 0) == 0) continue;
    const CodeExpected* line = CodeExpectedFor(row.table, row.access);
    EXPECT_NE(line, nullptr) << row.table << " class " << CodeAccessClassName(row.access)
                             << " (row " << row.name << ") has no expected answers";
    if (line == nullptr) continue;
    const char* const* answers = line->answers;
    for (const OwnRefusal& own : kOwnRefusals) {
      if (row.name == own.name) answers = own.answers;
    }
    const std::string tag = row.table + "/" + row.name;
    expected[tag] = answers;
    bool callers[std::size(kCodeCallers)];
    for (size_t i = 0; i < std::size(kCodeCallers); ++i) {
      callers[i] = kCalledOnlyWhereRefused.count(row.name) == 0 || std::string(answers[i]) == "E21";
    }
    pages.Add(tag, row.name, "", callers);
  }
  for (const BoundCall& call : kBoundCalls) {
    const std::string tag = std::string("bound/") + call.function;
    expected[tag] = call.answers;
    const bool all[] = {true, true, true, true};
    pages.Add(tag, call.function, Replaced(call.arguments, "{root}", root), all);
  }
  dir.WriteFile("main/web/gate.htm", pages.main + "%>");
  dir.WriteFile("acme/web/gate.htm", pages.tenant + "%>");

  const std::string curl = "curl -s --resolve acme.ex.com:" + port +
                           ":127.0.0.1 --resolve ex.com:" + port + ":127.0.0.1 ";
  const std::string acme = "http://acme.ex.com:" + port + "/";
  // The first answer may take long on a busy machine: up to two minutes.
  // The rows that make temporary files and folders make them in the
  // scratch folder.
  fs::create_directories(dir.path() / "tmp");
  const std::string out = RunCommand(
      "TMPDIR=" + ShellQuote(root + "/tmp") + " " + std::string(bin) +
      "/tarvo -ini=" + ShellQuote(root + "/main/Tarvo.ini") + " /u >>" + ShellQuote(root + "/out") +
      " 2>&1 & pid=$!; for i in $(seq 2400); do " + curl + "-f -o /dev/null " + acme +
      "default.htm && break; sleep 0.05; done; " + curl + acme + "gate.htm | tr -d '\\r'; " + curl +
      "http://ex.com:" + port + "/gate.htm | tr -d '\\r'; kill -TERM $pid; wait $pid; echo rc=$?");
  std::map<std::string, std::string> answers;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.rfind(' ');
    if (space != std::string::npos) answers[line.substr(0, space)] = line.substr(space + 1);
  }
  for (const auto& [tag, want] : expected) {
    const bool only_refused = kCalledOnlyWhereRefused.count(tag.substr(tag.find('/') + 1)) != 0;
    for (size_t i = 0; i < std::size(kCodeCallers); ++i) {
      const std::string want_answer = want[i];
      if (only_refused && want_answer != "E21") continue;
      const auto found = answers.find(tag + "/" + std::to_string(i));
      const std::string got = found == answers.end()   ? "(no answer)"
                              : found->second == "E21" ? "E21"
                                                       : "pass";
      EXPECT_EQ(got, want_answer) << tag << " as " << kCodeCallers[i] << " answered "
                                  << (found == answers.end() ? "nothing" : found->second);
    }
  }
  EXPECT_NE(out.find("rc=0"), std::string::npos) << out << dir.ReadFile("out");
  // The expected answers as tables, with the number of rows each line covers.
  std::map<std::pair<std::string, CodeAccessClass>, int> counts;
  for (const CodeRow& row : rows) ++counts[{row.table, row.access}];
  const auto print_row = [](const std::string& head, const char* const* line) {
    std::cout << "| " << head << " |";
    for (size_t i = 0; i < std::size(kCodeCallers); ++i) std::cout << ' ' << line[i] << " |";
    std::cout << '\n';
  };
  std::cout << "| table / class (rows) |";
  for (const char* caller : kCodeCallers) std::cout << ' ' << caller << " |";
  std::cout << "\n|---|" << Repeated("---|", std::size(kCodeCallers)) << '\n';
  for (const CodeExpected& line : kCodeExpected) {
    print_row(std::string(line.table) + " " + CodeAccessClassName(line.access) + " (" +
                  std::to_string(counts[{line.table, line.access}]) + ")",
              line.answers);
  }
  for (const OwnRefusal& own : kOwnRefusals) {
    print_row(std::string("own refusal: ") + own.name, own.answers);
  }
  for (const BoundCall& call : kBoundCalls) {
    print_row(std::string("bound: ") + call.function + "(" + call.arguments + ")", call.answers);
  }
}

}  // namespace
