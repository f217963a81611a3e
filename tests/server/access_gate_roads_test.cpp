// The access classes of the roads beside the client protocols: SOAP web
// services, the cluster API and the query built-ins that name a catalog.
// Their tables are walked after the program's own start-up road, and the
// real `tarvo` (a cluster node with one peer) answers each row for each
// kind of caller as its class says, from tables of expected answers. The
// WebSocket events exist only behind the hosted web host: its own program
// test (tests/dotnet/program/middleware_program_test.py) sends them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/caller_access.h"
#include "clientapi/access_gate.h"
#include "net/net_test_peer.h"
#include "server/program_install.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace access_gate_roads {

namespace fs = std::filesystem;

const std::set<std::string> kRoadTables = {"SOAP web services", "cluster API", "XQuery built-ins",
                                           "WebSocket events"};


struct Row {
  std::string table;
  std::string name;
  AccessClass access;
};

// Rows this program test does not call one by one: the query built-ins
// are called below in a query, the WebSocket events through the host.
bool CalledByRow(const Row& row) {
  return row.table != "XQuery built-ins" && row.table != "WebSocket events";
}

std::vector<Row> RoadRows() {
  InstallProgram();
  std::vector<Row> rows;
  ForEachAccessRow(
      [](const AccessTableRow& row, void* context) {
        if (kRoadTables.count(row.table) == 0) return;
        static_cast<std::vector<Row>*>(context)->push_back({row.table, row.name, row.access});
      },
      &rows);
  return rows;
}

TEST(AccessGateRoadsTest, EveryRoadTableIsWalkedAndDeclaresItsClasses) {
  std::set<std::string> tables;
  for (const Row& row : RoadRows()) {
    tables.insert(row.table);
    EXPECT_NE(row.access, AccessClass::kUndeclared)
        << row.table << " row " << row.name << " declares no access class";
  }
  EXPECT_EQ(tables, kRoadTables);
}

// The callers: the sample's zones "kiosk" (open to anyone, the catalog
// contacts) and "partner" (a login's, nothing listed), its login admin,
// the server administrator root, and the peer node "master" whose bearer
// token is the cluster link's.
struct CallerKind {
  const char* name;
  const char* authorization;  // the header's value, or ""
  const char* zone;           // "" outside zones
};
constexpr CallerKind kCallers[] = {
    {"anonymous", "", ""},
    {"anonymous in an open zone", "", "kiosk"},
    {"login in a zone without methods", "Basic YWRtaW46c2FtcGxl", "partner"},
    {"login", "Basic YWRtaW46c2FtcGxl", ""},
    {"administrator", "Basic cm9vdDpyb290cHc=", ""},
    {"peer node", "Bearer t", ""},
};

// Expected answers: "pass" (the handler answered), "401" (on the cluster
// road also its own login refused: "Authorization required", "Invalid
// credentials"), "403", "zone" ("Not allowed in restricted zone") or
// "node" (the cluster road's login refused with another status). One line
// per road and class, one column per caller kind as in kCallers. On the
// cluster road the login is the peer node's token, so no user login, not
// even the administrator's, passes it.
struct Expected {
  const char* road;  // "user" (SOAP, the data service) or "cluster"
  AccessClass access;
  const char* answers[std::size(kCallers)];
};
constexpr Expected kExpected[] = {
    {"user", AccessClass::kAnyone, {"pass", "pass", "pass", "pass", "pass", "pass"}},
    {"user", AccessClass::kZoneOpen, {"401", "pass", "pass", "pass", "pass", "401"}},
    {"cluster", AccessClass::kLogin, {"401", "zone", "zone", "401", "401", "pass"}},
    {"cluster", AccessClass::kAdministrator, {"401", "zone", "zone", "401", "401", "pass"}},
};

const Expected* ExpectedFor(const std::string& road, AccessClass access) {
  for (const Expected& line : kExpected) {
    if (line.road == road && line.access == access) return &line;
  }
  return nullptr;
}

// One call per row and caller: the WSDL and a METHOD of the sample's
// contact service, a data service call (its XQuery operation with a text
// that does not parse, so that the zone's catalog list is never reached:
// the operation's own row decides once the SOAP road let it in), every
// cluster method with arguments that name nothing it could change, and two
// zone queries.
constexpr char kClient[] = R"PY(
import sys, urllib.error, urllib.request
base = sys.argv[1]
NS = "http://schemas.xmlsoap.org/soap/envelope/"
def envelope(name, body):
    return (f'<soap:Envelope xmlns:soap="{NS}"><soap:Body><{name}>{body}</{name}>'
            f'</soap:Body></soap:Envelope>').encode()
def call(road, name, authorization, zone):
    data, method = None, "POST"
    if road == "SOAP web services" and name == "WSDL":
        url, method = base + "/services/contacts_service?wsdl", "GET"
    elif road == "SOAP web services" and name == "METHOD call":
        url, data = base + "/services/contacts_service", envelope("CountContacts", "")
    elif road == "SOAP web services":
        url = base + "/services/LdsService"
        data = envelope("XQuery", "<Query>(</Query>")  # answered by the parser
    elif road == "cluster API":
        url, data = base + "/api/cluster/" + name + "?SrcNodeID=master", b""
    else:
        url = base + "/services/LdsService"
        data = envelope("XQuery", "<Query>for $c in contacts where count(CatalogHierSubset('"
                        + name + "', 1)) = 0 return $c</Query>")
    request = urllib.request.Request(url, data=data, method=method)
    if data is not None:
        request.add_header("Content-Type", "text/xml; charset=utf-8")
    if authorization:
        request.add_header("Authorization", authorization)
    if zone:
        request.add_header("X-Qarso-Restricted-Zone", zone)
    try:
        with urllib.request.urlopen(request, timeout=120) as reply:
            status, head, body = reply.status, str(reply.headers), reply.read()
    except urllib.error.HTTPError as error:
        status, head, body = error.code, str(error.headers), error.read()
    text = head + body.decode("utf-8", "replace")
    if status in (401, 403):
        return str(status)
    if "Not allowed in restricted zone" in text:
        return "zone"
    if "Authorization required" in text or "Invalid credentials" in text:
        return "node"
    return "pass"
for line in sys.stdin:
    road, name, authorization, zone = line.rstrip("\n").split("\t")
    print(f"{road}\t{name}\t{authorization}\t{zone}\t{call(road, name, authorization, zone)}",
          flush=True)
)PY";

TEST(AccessGateRoadsProgramTest, EveryRoadRowAnswersEachCallerAsItsClassSays) {
  const char* bin = getenv("TARVO_BIN");
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(bin, nullptr);
  ASSERT_NE(fixtures, nullptr);
  const std::vector<Row> rows = RoadRows();
  ASSERT_FALSE(rows.empty());
  const fs::path samples = fs::path(fixtures) / "../../samples";
  TempDir dir;
  fs::create_directories(dir.path() / "data");
  const std::string root = dir.path().string();
  fs::copy(samples / "app", dir.path() / "app", fs::copy_options::recursive);
  // The program runs from a folder of its own, beside its cluster
  // configuration: a node whose peer "master" calls it with the token t.
  const fs::path prog = dir.path() / "prog";
  fs::create_directories(prog);
  fs::create_hard_link(fs::path(bin) / "tarvo", prog / "tarvo");
  for (const char* design : {"app", "app_ui"}) {
    fs::copy(fs::path(bin) / design, prog / design, fs::copy_options::recursive);
  }
  fs::copy_file(fs::path(fixtures) / "cluster" / "qa_cluster_config.xmd",
                dir.path() / "app" / "app" / "qa_cluster_config.xmd");
  dir.WriteFile("prog/cluster_config.xml",
                "<?xml version=\"1.0\"?>\n<cluster_config><node_id>slave</node_id><master_node>"
                "<id>master</id><access_token>t</access_token></master_node></cluster_config>\n");
  const uint16_t port = nettest::FreePort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string ini = dir.WriteFile(
      "Tarvo.ini",
      "APP-ID: sample\nCHARSET: utf-8\nPORT: " + std::to_string(port) + "\nLOG-DIR: " + root +
          "/logs\nWEB-DIR: " + (samples / "web").string() +
          "\nAPPLICATION-MODULE: contacts\nDB-DIR: app " + root + "/app/app\nDB-DIR: contacts " +
          root + "/app/contacts\nDB-DIR: data " + root +
          "/data\nSAMPLE-LOGIN: admin\nSAMPLE-PASSWORD: sample\nLDS-ADMIN-LOGIN: root\n"
          "LDS-ADMIN-PASSWORD: rootpw\n");
  std::ostringstream calls;
  for (const Row& row : rows) {
    if (!CalledByRow(row)) continue;
    for (const CallerKind& caller : kCallers) {
      calls << row.table << '\t' << row.name << '\t' << caller.authorization << '\t'
            << caller.zone << '\n';
    }
  }
  // A zone's query: the catalog named by CatalogHierSubset must be the
  // zone's own (kiosk lists contacts only).
  calls << "zone query\tcontacts\t\tkiosk\nzone query\tsecrets\t\tkiosk\n";
  const std::string input = dir.WriteFile("calls.txt", calls.str());
  const std::string client = dir.WriteFile("client.py", kClient);
  // The first answer may take long on a busy machine: up to two minutes.
  const std::string out = RunCommand(
      "cd " + ShellQuote(prog.string()) + " && ./tarvo -ini=" + ShellQuote(ini) + " /u >" +
      ShellQuote(root + "/out") + " 2>&1 & pid=$!; for i in $(seq 2400); do curl -s -o /dev/null " +
      base + "/ && break; sleep 0.05; done; " + nettest::kPython + " " + ShellQuote(client) + " " +
      base + " <" + ShellQuote(input) + "; kill -TERM $pid; wait $pid; echo rc=$?");
  std::map<std::string, std::string> answers;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t last = line.rfind('\t');
    if (last != std::string::npos) answers[line.substr(0, last)] = line.substr(last + 1);
  }
  for (const Row& row : rows) {
    if (!CalledByRow(row)) continue;
    const std::string road = row.table == "cluster API" ? "cluster" : "user";
    // The data service's calls are decided by their operation's row once
    // the SOAP road let them in: here XQuery's (open to a zone).
    const AccessClass deciding =
        row.name == "data service call" ? AccessClass::kZoneOpen : row.access;
    const Expected* expected = ExpectedFor(road, deciding);
    ASSERT_NE(expected, nullptr) << row.table << " row " << row.name;
    for (size_t i = 0; i < std::size(kCallers); ++i) {
      const CallerKind& caller = kCallers[i];
      const std::string key =
          row.table + '\t' + row.name + '\t' + caller.authorization + '\t' + caller.zone;
      EXPECT_EQ(answers[key], expected->answers[i])
          << row.table << " row " << row.name << " (" << AccessClassName(row.access) << ") as "
          << caller.name;
    }
  }
  EXPECT_EQ(answers["zone query\tcontacts\t\tkiosk"], "pass");
  EXPECT_EQ(answers["zone query\tsecrets\t\tkiosk"], "zone");
  EXPECT_NE(out.find("rc=0"), std::string::npos) << out << dir.ReadFile("out");
}

}  // namespace access_gate_roads
