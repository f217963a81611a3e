// The application object's members behind the gate: every member row
// declares its code access class (walked with the other code tables after
// the program's start-up road), and the real `tarvo` answers each member
// to each kind of script caller as its class says. The settings that hold
// secrets reach no caller but the application's own code and the server
// administrator, on every road. The client roads that run code on the
// server or name what the server offers answer as the gate says before
// anything else: Eval, unknown names, the status page's login challenge.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/caller_access.h"
#include "net/net_test_peer.h"
#include "server/program_install.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace access_gate_members {

namespace fs = std::filesystem;

void StartProgram() {
  static const bool started = [] {
    InstallProgram();
    return StartProgramRuntime() == 0;
  }();
  ASSERT_TRUE(started);
}

enum class MemberKind { kGetter, kSetter, kMethod };

struct Member {
  MemberKind kind;
  std::string name;
  CodeAccessClass access;
};

std::vector<Member> ProgramMembers() {
  StartProgram();
  std::vector<Member> members;
  ForEachCodeAccessRow(
      [](const CodeAccessRow& row, void* context) {
        const std::string table = row.table;
        MemberKind kind = MemberKind::kMethod;
        if (table == "application properties") {
          kind = MemberKind::kGetter;
        } else if (table == "application property setters") {
          kind = MemberKind::kSetter;
        } else if (table != "application methods") {
          return;
        }
        static_cast<std::vector<Member>*>(context)->push_back({kind, row.name, row.access});
      },
      &members);
  return members;
}

// The script callers, in one program: the main application's page, a
// tenant's page, a Safe script handed the object (SafeEval with GlobalEnv
// in its scope: the member's class, not the Safe environment's names,
// decides) and a restricted field expression (ArrayExtract's, on the main
// page, naming the member bare as any expression would).
constexpr const char* kCallers[] = {"application page", "tenant's page", "Safe script",
                                    "restricted field expression"};
constexpr size_t kCallerCount = std::size(kCallers);

// "E21" refused ("Prohibited by security policy"), "pass" anything else:
// a bare call mostly answers "Wrong number of arguments" from its handler.
// The application page never gets 21, so a 21 another caller gets is its
// class's rule, not the handler's.
struct ClassLine {
  CodeAccessClass access;
  const char* answers[kCallerCount];
};
constexpr ClassLine kClassLines[] = {
    {CodeAccessClass::kSafe, {"pass", "pass", "pass", "pass"}},
    {CodeAccessClass::kApplication, {"pass", "pass", "pass", "pass"}},
    {CodeAccessClass::kUnrestricted, {"pass", "pass", "E21", "E21"}},
    {CodeAccessClass::kSystem, {"pass", "E21", "E21", "E21"}},
};

const ClassLine* LineFor(CodeAccessClass access) {
  for (const ClassLine& line : kClassLines) {
    if (line.access == access) return &line;
  }
  return nullptr;
}

// One probe: "<tag> pass" with the value, or "<tag> E<number>".
std::string ProbeLine(const std::string& tag, const std::string& expression) {
  return "try { r = " + expression + "; Response.Write('" + tag +
         " pass ' + String(r).split('\\n').join(' ') + '\\n'); } catch (e) { Response.Write('" + tag +
         " E' + (e.number - 1000) + '\\n'); }\n";
}

// A member's expression as each caller writes it; {Q} stands for a quote
// inside it, which each caller's own quoting replaces.
std::string MemberExpression(const Member& member) {
  switch (member.kind) {
    case MemberKind::kGetter:
      return "A." + member.name;
    case MemberKind::kSetter:  // the value it holds, written back
      return "A." + member.name + " = A." + member.name;
    case MemberKind::kMethod:
      break;
  }
  return "A." + member.name + "()";
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The expression (over A, the application object) as each caller runs it.
struct Pages {
  std::string main = "<% var r; var A = GlobalEnv;\n";
  std::string tenant = "<% var r; var A = GlobalEnv;\n";

  void Add(const std::string& tag, const std::string& expression) {
    main += ProbeLine(tag + "/0", Replaced(expression, "{Q}", "'"));
    tenant += ProbeLine(tag + "/1", Replaced(expression, "{Q}", "'"));
    main += ProbeLine(tag + "/2", "SafeEval('" + Replaced(expression, "{Q}", "\"") +
                                      "', [{A: GlobalEnv}])");
    // The field expression names the object's members bare.
    std::string bare = Replaced(expression, "{Q}", "'");
    if (bare.rfind("A.", 0) == 0 && bare.find(" = ") == std::string::npos) bare = bare.substr(2);
    main += ProbeLine(tag + "/3",
                      "ArrayExtract([1], \"" + Replaced(bare, "A.", "GlobalEnv.") + "\")[0]");
  }
};

// Calls bound to data, after the class let them through: a setting of the
// process with a secret reaches only the application page (by every road:
// AppConfig, a method call on it, AppServerConfig); a query of restricted code sees
// only its zone's catalogs (here no zone: none); a tenant's page makes no
// database of a name its application does not declare. The answer is
// "secret" when the value holds the secret, else "pass" or "E21".
struct BoundCall {
  const char* tag;
  const char* expression;
  const char* answers[kCallerCount];
};
constexpr BoundCall kBoundCalls[] = {
    {"AppConfig", "A.AppConfig.GetOptProperty({Q}MAIL-PASSWORD{Q})",
     {"secret", "pass", "pass", "pass"}},
    {"AppConfig by name", "CallObjectMethod(A.AppConfig, {Q}GetOptProperty{Q}, [{Q}MAIL-PASSWORD{Q}])",
     {"secret", "pass", "pass", "pass"}},
    {"AppConfig of the server", "A.AppConfig.GetOptProperty({Q}LDS-ADMIN-PASSWORD{Q})",
     {"secret", "pass", "pass", "pass"}},
    {"AppServerConfig", "A.AppServerConfig[{Q}LDS-ADMIN-PASSWORD{Q}]", {"secret", "E21", "E21", "E21"}},
    {"XQuery", "A.XQuery({Q}for $elem in contacts return $elem{Q})", {"pass", "pass", "E21", "E21"}},
    {"XQueryLocal", "A.XQueryLocal({Q}for $elem in contacts return $elem{Q})",
     {"pass", "pass", "E21", "E21"}},
    {"FetchDb", "A.FetchDb({Q}made_up_db{Q})", {"pass", "E21", "E21", "E21"}},
    {"DropXQueryCache", "A.DropXQueryCache()", {"pass", "pass", "E21", "E21"}},
    {"GetDbFilePath", "A.GetDbFilePath({Q}data{Q})", {"pass", "pass", "E21", "E21"}},
};

// The secrets of the process's settings (the main application's): the
// server administrator's password and a mail password. The tenant's own
// settings hold a mail password of their own, which its code reads.
bool HoldsSecret(const std::string& answer) {
  return answer.find("rootpw") != std::string::npos || answer.find("s3cret") != std::string::npos;
}

// The sample twice, the main application and the tenant acme, with the
// tenant registered at the main module's start; extra_main is added to the
// main application's settings.
struct Program {
  TempDir dir;
  std::string root = dir.path().string();
  std::string port = std::to_string(nettest::FreePort());

  explicit Program(const std::string& extra_main) {
    const fs::path samples = fs::path(getenv("TARVO_FIXTURES")) / "../../samples";
    for (const std::string name : {"main", "acme"}) {
      const fs::path home = dir.path() / name;
      fs::create_directories(home / "data");
      fs::copy(samples / "app", home / "app", fs::copy_options::recursive);
      fs::copy(samples / "web", home / "web", fs::copy_options::recursive);
      const std::string h = home.string();
      const std::string extra = name == "main" ? "CHARSET: utf-8\nAPP-ID: members-" + port + "\nPORT: " + port +
                                                     "\nLOG-DIR: " + root +
                                                     "/logs\nMULTI-TENANT: 1\n"
                                                     "TENANT-BASE-DOMAIN: ex.com\n"
                                                     "SAMPLE-LOGIN: admin\nSAMPLE-PASSWORD: sample\n"
                                                     "LDS-ADMIN-LOGIN: root\n"
                                                     "LDS-ADMIN-PASSWORD: rootpw\n" +
                                                     extra_main
                                               : "CHARSET: utf-8\nSAMPLE-LOGIN: owner\n"
                                                 "SAMPLE-PASSWORD: acmepw\n";
      dir.WriteFile(name + "/Tarvo.ini",
                    extra + "MAIL-PASSWORD: " + (name == "main" ? "s3cret" : "t3nant") +
                        "\nWEB-DIR: " + h +
                        "/web\nAPPLICATION-MODULE: contacts\nDB-DIR: app " + h +
                        "/app/app\nDB-DIR: contacts " + h + "/app/contacts\nDB-DIR: data " + h +
                        "/data\n");
    }
    std::string module = dir.ReadFile("main/app/contacts/contacts_module.js");
    module += "\nfunction OnModuleStart() {\n  RegisterTenantApplication('acme', '" + root +
              "/acme', '" + root + "/acme/data');\n}\n";
    dir.WriteFile("main/app/contacts/contacts_module.js", module);
  }

  std::string Curl() const {
    return "curl -s --resolve acme.ex.com:" + port + ":127.0.0.1 --resolve ex.com:" + port +
           ":127.0.0.1 ";
  }
  std::string Acme() const { return "http://acme.ex.com:" + port + "/"; }
  std::string Main() const { return "http://ex.com:" + port + "/"; }

  // Starts the program, waits for the tenant's first page (up to two
  // minutes on a busy machine), runs commands, stops the program; their
  // output and "rc=<program's status>".
  std::string Run(const std::string& commands) const {
    fs::create_directories(dir.path() / "tmp");
    return RunCommand("TMPDIR=" + ShellQuote(root + "/tmp") + " " +
                      std::string(getenv("TARVO_BIN")) + "/tarvo -ini=" +
                      ShellQuote(root + "/main/Tarvo.ini") + " /u >>" + ShellQuote(root + "/out") +
                      " 2>&1 & pid=$!; for i in $(seq 2400); do " + Curl() + "-f -o /dev/null " +
                      Acme() + "default.htm && break; sleep 0.05; done; " + commands +
                      "; kill -TERM $pid; wait $pid; echo rc=$?");
  }
};

// Lines "<tag> <answer...>" into tag -> answer.
std::map<std::string, std::string> Answers(const std::string& out) {
  std::map<std::string, std::string> answers;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t slash = line.find('/');
    const size_t space = line.find(' ', slash == std::string::npos ? 0 : slash);
    if (space != std::string::npos) answers[line.substr(0, space)] = line.substr(space + 1);
  }
  return answers;
}

TEST(AccessGateMembersTest, EveryMemberRowDeclaresItsClass) {
  const std::vector<Member> members = ProgramMembers();
  ASSERT_GT(members.size(), 100u);
  for (const Member& member : members) {
    EXPECT_NE(LineFor(member.access), nullptr)
        << member.name << " declares " << CodeAccessClassName(member.access)
        << ", which no line of the matrix covers";
  }
}

TEST(AccessGateMembersProgramTest, EveryMemberAnswersEachScriptCallerAsItsClassSays) {
  ASSERT_NE(getenv("TARVO_BIN"), nullptr);
  ASSERT_NE(getenv("TARVO_FIXTURES"), nullptr);
  const std::vector<Member> members = ProgramMembers();
  ASSERT_FALSE(members.empty());
  const Program program("");
  Pages pages;
  std::map<std::string, const char* const*> expected;
  for (const Member& member : members) {
    const ClassLine* line = LineFor(member.access);
    if (line == nullptr) continue;  // named by the test above
    const char* kinds[] = {"get", "set", "call"};
    const std::string tag = std::string(kinds[static_cast<int>(member.kind)]) + "/" + member.name;
    expected[tag] = line->answers;
    pages.Add(tag, MemberExpression(member));
  }
  for (const BoundCall& call : kBoundCalls) {
    const std::string tag = Replaced(std::string("bound/") + call.tag, " ", "_");
    expected[tag] = call.answers;
    pages.Add(tag, call.expression);
  }
  program.dir.WriteFile("main/web/members.htm", pages.main + "%>");
  program.dir.WriteFile("acme/web/members.htm", pages.tenant + "%>");
  const std::string out =
      program.Run(program.Curl() + program.Acme() + "members.htm; " + program.Curl() +
                  program.Main() + "members.htm");
  const std::map<std::string, std::string> answers = Answers(out);
  std::map<CodeAccessClass, int> counts;
  for (const Member& member : members) ++counts[member.access];
  for (const auto& [tag, want] : expected) {
    for (size_t i = 0; i < kCallerCount; ++i) {
      const auto found = answers.find(tag + "/" + std::to_string(i));
      std::string got = "(no answer)";
      if (found != answers.end()) {
        got = found->second == "E21"        ? "E21"
              : HoldsSecret(found->second) ? "secret"
                                            : "pass";
      }
      EXPECT_EQ(got, want[i]) << tag << " as " << kCallers[i] << " answered "
                              << (found == answers.end() ? "nothing" : found->second);
    }
  }
  EXPECT_NE(out.find("rc=0"), std::string::npos) << out << program.dir.ReadFile("out");
  // The matrix, with the number of members each class line covers.
  std::cout << "| class (members) |";
  for (const char* caller : kCallers) std::cout << ' ' << caller << " |";
  std::cout << "\n|---|---|---|---|---|\n";
  for (const ClassLine& line : kClassLines) {
    std::cout << "| " << CodeAccessClassName(line.access) << " (" << counts[line.access] << ") |";
    for (const char* answer : line.answers) std::cout << ' ' << answer << " |";
    std::cout << '\n';
  }
  for (const BoundCall& call : kBoundCalls) {
    std::cout << "| bound: " << call.tag << " |";
    for (const char* answer : call.answers) std::cout << ' ' << answer << " |";
    std::cout << '\n';
  }
}

// In the zone "kiosk" (open to anyone, the catalog contacts), restricted
// code queries and finds the zone's catalogs and no other.
TEST(AccessGateMembersProgramTest, RestrictedCodeSeesOnlyTheZonesCatalogs) {
  ASSERT_NE(getenv("TARVO_BIN"), nullptr);
  ASSERT_NE(getenv("TARVO_FIXTURES"), nullptr);
  const Program program("");
  std::string page = "<% var r;\n";
  const std::pair<const char*, const char*> probes[] = {
      {"listed", "XQuery('for $elem in contacts return $elem')"},
      {"unlisted", "XQuery('for $elem in notes return $elem')"},
      {"found", "FindOptCatalog('contacts')"},
      {"hidden", "FindOptCatalog('notes')"},
  };
  for (const auto& [tag, call] : probes) {
    page += ProbeLine(std::string("zone/") + tag, "ArrayExtract([1], \"" +
                                                      Replaced(call, "'", "\\'") + "\")[0]");
  }
  program.dir.WriteFile("main/web/zone.htm", page + "%>");
  const std::string out = program.Run(program.Curl() +
                                      "-H 'X-Qarso-Restricted-Zone: kiosk' " + program.Main() +
                                      "zone.htm");
  const std::map<std::string, std::string> answers = Answers(out);
  const auto answer = [&](const char* tag) {
    const auto found = answers.find(std::string("zone/") + tag);
    return found == answers.end() ? std::string("(no answer)") : found->second;
  };
  EXPECT_EQ(answer("listed").substr(0, 4), "pass") << out;
  EXPECT_EQ(answer("found").substr(0, 4), "pass") << out;
  EXPECT_EQ(answer("unlisted").substr(0, 1), "E") << out;
  EXPECT_EQ(answer("hidden"), "E21") << out;
  EXPECT_NE(out.find("rc=0"), std::string::npos) << out << program.dir.ReadFile("out");
}

// The client roads, each call as each caller: the answer's status and
// what its body shows ("secret" when it holds the administrator's
// password).
constexpr char kClientRoads[] = R"PY(
import base64, socket, sys, urllib.error, urllib.request
port = sys.argv[1]
NS = "http://schemas.xmlsoap.org/soap/envelope/"
def call(path, body, login, host="ex.com", method="POST"):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=body, method=method)
    request.add_header("Host", f"{host}:{port}")
    request.add_header("Content-Type", "text/xml; charset=utf-8")
    if login:
        request.add_header("Authorization", "Basic " + base64.b64encode(login.encode()).decode())
    try:
        with urllib.request.urlopen(request, timeout=120) as reply:
            status, text = reply.status, reply.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as error:
        status, text = error.code, error.read().decode("utf-8", "replace")
        text += error.headers.get("X-Error-Message", "")
    return status, text
def soap(body):
    return f'<soap:Envelope xmlns:soap="{NS}"><soap:Body>{body}</soap:Body></soap:Envelope>'.encode()
def say(road, who, status, note):
    print(f"{road} as {who}|{status} {note}".rstrip(), flush=True)
open_session = soap("<OpenSession><InstallationID>i</InstallationID></OpenSession>")
callers = {"anonymous": "", "login": "admin:sample", "administrator": "root:rootpw"}
for who, login in callers.items():
    status, text = call("/tarvo", b"Action: Eval\r\n\r\n40+2", login)
    say("eval/desktop", who, status, "42" if status == 200 and text.endswith("42") else "")
    status, text = call("/services/LdsService", soap("<Eval><Code>40+2</Code></Eval>"), login)
    say("eval/data service", who, status, "42" if "<ResultStr>42</ResultStr>" in text else "")
    status, text = call("/tarvo", b"Action: NoSuchAction\r\n\r\n", login)
    say("unknown/desktop", who, status, "named" if "No such action: NoSuchAction" in text else "")
    status, text = call("/services/LdsService", soap("<NoSuchOp/>"), login)
    say("unknown/data service", who, status, "named" if "No such method: NoSuchOp" in text else "")
    status, text = call("/api/qarso2/no_such_action", None, login, method="GET")
    say("unknown/JSON API", who, status, "named" if "no_such_action" in text else "")
    status, text = call("/services/LdsService", open_session, login)
    say("settings/data service", who, status, "secret" if "rootpw" in text else "")
status, text = call("/services/LdsService", open_session, "owner:acmepw", host="acme.ex.com")
say("settings/data service", "tenant", status, "secret" if "rootpw" in text else "")
status, text = call("/tarvo_info", None, "root:rootpw", method="GET")
say("settings/status page", "administrator", status, "")
# A wrong login on the status page, and a second request in the same write.
bad = base64.b64encode(b"admin:wrong").decode()
with socket.create_connection(("127.0.0.1", int(port)), timeout=120) as conn:
    conn.sendall((f"GET /tarvo_info HTTP/1.1\r\nHost: ex.com:{port}\r\nAuthorization: Basic {bad}\r\n\r\n"
                  f"GET /sample.css HTTP/1.1\r\nHost: ex.com:{port}\r\nConnection: close\r\n\r\n").encode())
    data = b""
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            break
        data += chunk
heads = [line for line in data.decode("latin-1").split("\r\n") if line.startswith("HTTP/1.1 ")]
say("pipelined status page", "wrong login", " ".join(head.split(" ")[1] for head in heads), "")
)PY";

// One rule for code run on the server (the administrator's, on the desktop
// protocol and the data service alike, with "ALLOW-SERVER-EVAL" on);
// unknown names answered after the gate of a login's operation; the
// settings that hold secrets shown to the server administrator alone; the
// status page's login challenge keeps the connection for the request after
// it.
TEST(AccessGateMembersProgramTest, ClientRoadsAnswerAsTheGateSays) {
  ASSERT_NE(getenv("TARVO_BIN"), nullptr);
  ASSERT_NE(getenv("TARVO_FIXTURES"), nullptr);
  const Program program("ALLOW-SERVER-EVAL: 1\nUSE-KEEP-ALIVE: 1\n");
  const std::string client = program.dir.WriteFile("client.py", kClientRoads);
  const std::string out = program.Run("python3 " + ShellQuote(client) + " " + program.port);
  std::map<std::string, std::string> answers;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t bar = line.find('|');
    if (bar != std::string::npos) answers[line.substr(0, bar)] = line.substr(bar + 1);
  }
  const std::pair<const char*, const char*> expected[] = {
      {"eval/desktop as anonymous", "401"},
      {"eval/data service as anonymous", "401"},
      {"eval/desktop as login", "403"},
      {"eval/data service as login", "403"},
      {"eval/desktop as administrator", "200 42"},
      {"eval/data service as administrator", "200 42"},
      {"unknown/desktop as anonymous", "401"},
      {"unknown/data service as anonymous", "401"},
      {"unknown/JSON API as anonymous", "401"},
      {"unknown/desktop as login", "500 named"},
      {"unknown/data service as login", "500 named"},
      {"unknown/JSON API as login", "500 named"},
      {"settings/data service as login", "200"},
      {"settings/data service as administrator", "200 secret"},
      {"settings/data service as tenant", "200"},
      {"settings/status page as administrator", "200"},
      {"pipelined status page as wrong login", "401 200"},
  };
  for (const auto& [key, want] : expected) {
    EXPECT_EQ(answers[key], want) << key << "\n" << out;
  }
  EXPECT_NE(out.find("rc=0"), std::string::npos) << out << program.dir.ReadFile("out");
}

}  // namespace access_gate_members
