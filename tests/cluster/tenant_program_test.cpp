// The program in multi-tenant mode: `tarvo` on a copy of the sample whose
// module start registers its tenants, each a copy of the sample with its
// own settings, web folder and data; curl and python clients address them
// by host name, on kept-alive connections as the sample's settings allow.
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

// The main application's own setting: no tenant's page may show it.
constexpr const char kSecret[] = "main-only-7f3a";

struct TenantServer {
  TempDir dir;
  std::string root;
  std::string port;
  std::string start;
  std::string stop = "kill -TERM $pid; wait $pid; echo rc=$?; ";
  std::string peer;  // the python clients

  // A copy of the sample application and web folder under name, with its
  // settings file; who.htm tells whose page and settings answered, and
  // sess.htm whose session (a value given as "v" is kept in it first).
  void AddApplication(const fs::path& samples, const std::string& name,
                      const std::string& extra_settings) {
    const fs::path home = dir.path() / name;
    fs::create_directories(home);
    fs::copy(samples / "app", home / "app", fs::copy_options::recursive);
    fs::copy(samples / "web", home / "web", fs::copy_options::recursive);
    dir.WriteFile(name + "/web/who.htm", "<p id=\"who\">" + name +
                                             " page: <%= AppConfig.GetOptProperty('GREETING') %>|"
                                             "<%= AppConfig.GetOptProperty('MAIN-SECRET') %></p>");
    dir.WriteFile(name + "/web/sess.htm",
                  "<% var v = Request.QueryString.GetOptProperty('v'), got = 'none';\n"
                  "if (v != undefined && v != '') Session.v = v;\n"
                  "try { got = Session.v; } catch (e) { }\n"
                  "if (got == undefined) got = 'none'; %><p id=\"sess\">" +
                      name + "|<%= got %></p>");
    // Registers a UI template named after the application, once, and
    // lists the registry's templates.
    dir.WriteFile(name + "/web/ui.htm",
                  "<% var b = UiBuilder, names = [], a, i;\n"
                  "if (b.GetOptUiTemplate('" +
                      name +
                      "') == undefined)\n"
                      "  b.RegisterUiTemplate(b.CreateUiTemplate('" +
                      name +
                      "'));\n"
                      "a = b.UiTemplates; for (i = 0; i < a.length; i++) names.push(a[i].Name); %>"
                      "<p id=\"ui\"><%= names.join(',') %></p>");
    const std::string h = home.string();
    dir.WriteFile(name + "/Tarvo.ini",
                  extra_settings + "WEB-DIR: " + h + "/web\nAPPLICATION-MODULE: contacts\n" +
                      "DB-DIR: app " + h + "/app/app\nDB-DIR: contacts " + h +
                      "/app/contacts\nDB-DIR: data " + h + "/data\nGREETING: Hello from " + name +
                      "\nSAMPLE-LOGIN: admin\nSAMPLE-PASSWORD: sample\n");
  }

  // keep_alive: the sample's "USE-KEEP-ALIVE: 1", else 0. tenants: the ids
  // the main module registers, each from the folder of its lower-case id.
  explicit TenantServer(bool keep_alive = true,
                        const std::vector<std::string>& tenants = {"Acme", "beta"}) {
    const char* bin = getenv("TARVO_BIN");
    const char* fixtures = getenv("TARVO_FIXTURES");
    EXPECT_NE(bin, nullptr);
    EXPECT_NE(fixtures, nullptr);
    if (bin == nullptr || fixtures == nullptr) return;
    const fs::path samples = fs::path(fixtures) / ".." / ".." / "samples";
    peer = (fs::path(fixtures) / ".." / "cluster" / "tenant_peer.py").string();
    root = dir.path().string();
    port = std::to_string(nettest::FreePort());
    AddApplication(samples, "main",
                   "APP-ID: tenants\nPORT: " + port + "\nLOG-DIR: " + root +
                       "/logs\nMULTI-TENANT: 1\nTENANT-BASE-DOMAIN: ex.com\n"
                       "XML-DATA-ATTRIBUTES: 1\nSTATUS-PAGE-LOGINS: admin\nUSE-KEEP-ALIVE: " +
                       (keep_alive ? "1" : "0") + "\nMAIN-SECRET: " + kSecret + "\n");
    // Only the main application's module start registers tenants: the
    // tenants' own copies of the module know nothing of it.
    std::string module = dir.ReadFile("main/app/contacts/contacts_module.js");
    module += "\nfunction OnModuleStart() {\n";
    for (const std::string& id : tenants) {
      std::string name = id;
      for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      AddApplication(samples, name, "");
      // The first tenant keeps its data in a folder named apart.
      const std::string data = id == tenants.front() ? root + "/" + name + "/data" : "";
      module += "  RegisterTenantApplication('" + id + "', '" + root + "/" + name + "', '" + data +
                "');\n";
    }
    dir.WriteFile("main/app/contacts/contacts_module.js", module + "}\n");
    // The program runs from a folder of its own, beside its cluster
    // configuration: the master calls this node for its tenants.
    const fs::path prog = dir.path() / "prog";
    fs::create_directories(prog);
    fs::create_hard_link(fs::path(bin) / "tarvo", prog / "tarvo");
    for (const char* design : {"app", "app_ui"}) {
      fs::copy(fs::path(bin) / design, prog / design, fs::copy_options::recursive);
    }
    fs::copy_file(fs::path(fixtures) / "cluster" / "qa_cluster_config.xmd",
                  dir.path() / "main" / "app" / "app" / "qa_cluster_config.xmd");
    dir.WriteFile(
        "prog/cluster_config.xml",
        "<?xml version=\"1.0\"?>\n<cluster_config><node_id>slave</node_id><master_node>"
        "<id>master</id><access_token>t</access_token><tenants>Acme</tenants></master_node>"
        "</cluster_config>\n");
    start = (prog / "tarvo").string() + " -ini=" + ShellQuote(root + "/main/Tarvo.ini") + " /u >>" +
            ShellQuote(root + "/out") + " 2>&1 & pid=$!; " + "for i in $(seq 2400); do " +
            Curl("ex.com") + "-f -o /dev/null " + Url("ex.com", "default.htm") +
            " && break; sleep 0.05; done; ";
  }

  std::string Curl(const std::string& host) const {
    return "curl -s --resolve " + host + ":" + port + ":127.0.0.1 ";
  }
  std::string Url(const std::string& host, const std::string& page) const {
    return "http://" + host + ":" + port + "/" + page;
  }
  // The python clients of tenant_peer.py (rounds, table, load).
  std::string Peer(const std::string& mode) const {
    return std::string(nettest::kPython) + " " + ShellQuote(peer) + " " + port + " " + mode + "; ";
  }
  // The server's own output names no sanitizer report.
  void ExpectNoReport() const {
    const std::string out = dir.ReadFile("out");
    for (const char* mark : {"Sanitizer", "runtime error:"}) {
      EXPECT_EQ(out.find(mark), std::string::npos) << out;
    }
  }
};

// What who.htm of each host answers.
std::string Who(const std::string& name) {
  return name + " page: Hello from " + name + "|" + (name == "main" ? kSecret : "undefined");
}

TEST(TenantProgramTest, HostsReachTheirTenantsWhoseDataStaySeparate) {
  TenantServer server;
  auto who = [&](const std::string& host) {
    return server.Curl(host) + server.Url(host, "who.htm") + " | grep -o '<p id=\"who\">[^<]*'; ";
  };
  auto count = [&](const std::string& host) {
    return server.Curl(host) + server.Url(host, "contacts.htm") + " | grep -c '<td>Ann'; ";
  };
  const std::string steps =
      who("acme.ex.com") + who("ex.com") + who("beta.ex.com") + server.Curl("nobody.ex.com") +
      "-o /dev/null -w '%{http_code}\\n' " + server.Url("nobody.ex.com", "who.htm") + "; " +
      // A contact saved through one tenant is absent from the others.
      server.Curl("acme.ex.com") + "-d 'id=&key=ann&name=Ann&email=&phone_work=&phone_mobile=' " +
      server.Url("acme.ex.com", "contact.htm") + " | grep -o '<p id=\"saved\">[^<]*'; " +
      count("acme.ex.com") + count("beta.ex.com") + count("ex.com") +
      // The status page names the tenant of its own connection.
      server.Curl("acme.ex.com") + "-u admin:sample " + server.Url("acme.ex.com", "tarvo_info") +
      " | grep -o '<td>Tenant</td>\\|<td>Acme</td>' | sort -u; ";
  EXPECT_EQ(RunCommand(server.start + steps + server.stop + server.start + count("acme.ex.com") +
                       server.stop),
            "<p id=\"who\">" + Who("acme") + "\n<p id=\"who\">" + Who("main") + "\n<p id=\"who\">" +
                Who("beta") +
                "\n"
                "500\n"
                "<p id=\"saved\">Contact saved.\n"
                "1\n0\n0\n"
                "<td>Acme</td>\n<td>Tenant</td>\n"
                "rc=0\n"
                "1\nrc=0")
      << server.dir.ReadFile("out");
  const std::string logs = RunCommand("cat " + ShellQuote(server.root) + "/logs/*.log");
  for (const char* line : {"Multi-tenant mode is enabled", "Starting tenant", "Tenant started"}) {
    EXPECT_NE(logs.find(line), std::string::npos) << line << "\n" << logs;
  }
}

TEST(TenantProgramTest, EachTenantKeepsItsOwnUiTemplates) {
  TenantServer server;
  auto ui = [&](const std::string& host) {
    return server.Curl(host) + server.Url(host, "ui.htm") + " | grep -o '<p id=\"ui\">[^<]*'; ";
  };
  EXPECT_EQ(RunCommand(server.start + ui("acme.ex.com") + ui("ex.com") + ui("acme.ex.com") +
                       ui("beta.ex.com") + server.stop),
            "<p id=\"ui\">acme\n<p id=\"ui\">main\n<p id=\"ui\">acme\n<p id=\"ui\">beta\nrc=0")
      << server.dir.ReadFile("out");
}

// Cluster requests name their tenant by its exact id; what they store
// lands in that tenant's own database. The calling node's token opens only
// the tenants its entry lists: a call for another changes nothing.
TEST(TenantProgramTest, ClusterRequestsReachTheTenantTheyName) {
  TenantServer server;
  auto call = [&](const std::string& query) {
    return server.Curl("ex.com") +
           "-X POST -H 'Authorization: Bearer t' --data-binary 'for acme' " + "-D - -o /dev/null " +
           ShellQuote(server.Url("ex.com", "api/cluster/PutUrl?SrcNodeID=master&" + query)) +
           " | tr -d '\\r' | grep -o '^HTTP/1.1 [0-9]*\\|X-Error-Message: .*' | paste -sd ' '; ";
  };
  const std::string url = "Url=x-local%3A%2F%2Fdata%2Fnote.txt";
  EXPECT_EQ(RunCommand(server.start + call(url) + call(url + "&TenantID=acme") +
                       call(url + "&TenantID=beta") + call(url + "&TenantID=Acme") + server.stop),
            "HTTP/1.1 500 X-Error-Message: No such property: TenantID\n"
            "HTTP/1.1 500 X-Error-Message: Tenant is not found\n"
            "HTTP/1.1 403 X-Error-Message: Node master does not serve tenant beta\n"
            "HTTP/1.1 200\n"
            "rc=0")
      << server.dir.ReadFile("out");
  EXPECT_EQ(server.dir.ReadFile("acme/data/note.txt"), "for acme");
  EXPECT_FALSE(fs::exists(server.dir.path() / "beta" / "data" / "note.txt"));
  EXPECT_FALSE(fs::exists(server.dir.path() / "main" / "data" / "note.txt"));
}

// ka.py's clients and curl runs of 20 URLs on one connection each: every
// answer is its own host's, with the connections kept and without.
TEST(TenantProgramTest, KeptConnectionsServeEveryRequestForItsOwnHost) {
  for (const bool keep_alive : {true, false}) {
    SCOPED_TRACE(keep_alive ? "kept" : "closed");
    TenantServer server(keep_alive);
    // Three parallel runs, one connection each unless the server closes it.
    std::string curls;
    std::string waits = "wait";
    int runs = 0;
    for (const char* host : {"acme.ex.com", "beta.ex.com", "ex.com"}) {
      const std::string file = ShellQuote(server.root + "/curl-" + host);
      const std::string job = "run" + std::to_string(++runs);
      curls += server.Curl(host) + "--rate 50/s -w '\\n%{num_connects}\\n' ";
      for (int i = 0; i < 20; ++i) curls += server.Url(host, "who.htm") + " ";
      curls += ">" + file + " & " + job + "=$!; ";
      waits += " $" + job;
    }
    std::string report;
    for (const char* host : {"acme.ex.com", "beta.ex.com", "ex.com"}) {
      const std::string file = ShellQuote(server.root + "/curl-" + host);
      report += "echo " + std::string(host) + "; grep -o '<p id=\"who\">[^<]*' " + file +
                " | sort | uniq -c | sed 's/^ *//'; grep -x '[0-9]*' " + file +
                " | awk '{n += $1} END {print \"connections\", n}'; ";
    }
    const std::string kept = keep_alive ? "1" : "20";
    std::string expected = "acme.ex.com 60 " + Who("acme") + "\nbeta.ex.com 60 " + Who("beta") +
                           "\nex.com 60 " + Who("main") + "\nconnections " +
                           (keep_alive ? "9" : "180") + "\n";
    for (const auto& [host, name] : {std::pair<const char*, const char*>{"acme.ex.com", "acme"},
                                     {"beta.ex.com", "beta"},
                                     {"ex.com", "main"}}) {
      expected +=
          std::string(host) + "\n20 <p id=\"who\">" + Who(name) + "\nconnections " + kept + "\n";
    }
    EXPECT_EQ(RunCommand(server.start + server.Peer("rounds") + curls + waits + "; " + report +
                         server.stop),
              expected + "rc=0")
        << server.dir.ReadFile("out");
    server.ExpectNoReport();
  }
}

// Rows on one kept connection, in turn and all in one write, give the
// answers each row gets on a connection of its own; a host that names no
// tenant ends the connection with its error and the next row is right
// again; a cluster call naming a tenant leaves the next request its host's.
TEST(TenantProgramTest, EachRowOfAConnectionIsServedByItsOwnHost) {
  TenantServer server;
  std::string expected;
  for (const char* mode : {"turn", "pipelined", "fresh"}) {
    for (const std::string& row :
         {"200 " + Who("acme"), "200 " + Who("beta"), "200 " + Who("main"),
          std::string("500 Tenant is not found"), "200 " + Who("acme"),
          std::string("500 Tenant is not found"), "200 " + Who("beta"), std::string("200"),
          "200 " + Who("main"), "200 " + Who("beta")}) {
      expected += std::string(mode) + " " + row + "\n";
    }
  }
  EXPECT_EQ(RunCommand(server.start + server.Peer("table") + server.stop), expected + "rc=0")
      << server.dir.ReadFile("out");
  EXPECT_EQ(server.dir.ReadFile("acme/data/note.txt"), "for acme");
  server.ExpectNoReport();
}

// Eight clients on kept connections, two per application, mix pages,
// their sessions, contact posts and pairs of requests for two hosts in one
// write: no answer, session or contact crosses to another application.
TEST(TenantProgramTest, ClientsUnderLoadNeverCrossApplications) {
  TenantServer server(true, {"Acme", "beta", "gamma"});
  EXPECT_EQ(RunCommand(server.start + server.Peer("load") + server.stop),
            "requests enough\nwrong 0 failed 0\nacme.ex.com contacts exact\n"
            "beta.ex.com contacts exact\ngamma.ex.com contacts exact\n"
            "ex.com contacts exact\nrc=0")
      << server.dir.ReadFile("out");
  server.ExpectNoReport();
}

// A folder without its settings file: the page learns which file is
// missing, in words, and no tenant is added.
TEST(TenantProgramTest, ARegistrationWithoutSettingsFileNamesTheFile) {
  TenantServer server;
  fs::create_directories(server.dir.path() / "empty");
  server.dir.WriteFile("main/web/reg.htm",
                       "<% try { RegisterTenantApplication('delta', '" + server.root +
                           "/empty', ''); %>registered<% } catch (e) { %><p id=\"err\">"
                           "<%= e.message %></p><% } %>");
  const std::string status = " -o /dev/null -w '%{http_code}\\n' ";
  EXPECT_EQ(
      RunCommand(server.start + server.Curl("ex.com") + server.Url("ex.com", "reg.htm") +
                 " | tr -d '\\r'; echo; " + server.Curl("delta.ex.com") + status +
                 server.Url("delta.ex.com", "who.htm") + "; " + server.Curl("acme.ex.com") +
                 status + server.Url("acme.ex.com", "who.htm") + "; " + server.stop),
      "<p id=\"err\">File not found:\n" + server.root + "/empty/Tarvo.ini</p>\n500\n200\nrc=0")
      << server.dir.ReadFile("out");
}

// Work a page starts works for the page's caller: a script thread started
// by a tenant's page is kept to the tenant's folders and from the system as
// the page is; the database copier, which works on the main application's
// data, is process-wide work that a tenant's page may not start (21); and a Safe script handed a running thread cannot
// give it post code, which would run unrestricted.
TEST(TenantProgramTest, WorkStartedByAPageWorksForThePagesCaller) {
  TenantServer server;
  server.dir.WriteFile("secret.txt", "TOPSECRET");
  const std::string page =
      "<% function wait(t) { for (var i = 0; t.IsRunning && i < 6000; i++) Sleep(10); }\n"
      "var t = Thread(); t.Param.path = '" +
      server.root +
      "/secret.txt';\n"
      "t.EvalCode(\"var r; try { FileSize(Param.path); r = 'pass'; } catch (e) { r = 'E' + "
      "(e.number - 1000); } \" +\n"
      "  \"try { ProcessExecute('/bin/true'); r += ' pass'; } catch (e) { r += ' E' + (e.number - "
      "1000); } Param.r = r;\");\n"
      "wait(t);\n"
      "var copier; try { var c = DatabaseCopier(); c.SetSourceDbName('data'); copier = 'pass'; }\n"
      "catch (e) { copier = 'E' + (e.number - 1000); }\n"
      "var u = Thread(); u.EvalCode('while (!Param.go) Sleep(5);');\n"
      "var post; try { SafeEval('var h = T; h.SetPostCode(\"Param.post = 1;\")', [{T: u}]);\n"
      "  post = 'pass'; } catch (e) { post = 'E' + (e.number - 1000); }\n"
      "u.Param.go = 1; wait(u); %>"
      "<p id=\"work\"><%= t.Param.r %> <%= copier %> <%= post %> <%= "
      "u.Param.GetOptProperty('post') %></p>";
  server.dir.WriteFile("main/web/work.htm", page);
  server.dir.WriteFile("acme/web/work.htm", page);
  auto work = [&](const std::string& host) {
    return server.Curl(host) + server.Url(host, "work.htm") + " | grep -o '<p id=\"work\">[^<]*'; ";
  };
  EXPECT_EQ(RunCommand(server.start + work("ex.com") + work("acme.ex.com") + server.stop),
            "<p id=\"work\">pass pass pass E21 undefined\n"
            "<p id=\"work\">E21 E21 E21 E21 undefined\n"
            "rc=0")
      << server.dir.ReadFile("out");
  server.ExpectNoReport();
}

}  // namespace

namespace {

// A base domain beginning with a dot stops the start with a failure exit.
TEST(TenantProgramTest, ADottedBaseDomainStopsTheStart) {
  const char* bin = getenv("TARVO_BIN");
  ASSERT_NE(bin, nullptr);
  TempDir dir;
  const std::string ini =
      dir.WriteFile("Tarvo.ini", "APP-ID: tenants\nPORT: " + std::to_string(nettest::FreePort()) +
                                     "\nLOG-DIR: " + (dir.path() / "logs").string() +
                                     "\nMULTI-TENANT: true\nTENANT-BASE-DOMAIN: .ex.com\n");
  const std::string out =
      RunCommand("timeout 120 " + std::string(bin) + "/tarvo -ini=" + ShellQuote(ini) +
                 " /u >/dev/null 2>&1; echo rc=$?; cat " +
                 ShellQuote((dir.path() / "logs").string()) + "/*.log");
  EXPECT_EQ(out.rfind("rc=1\n", 0), 0u) << out;
  EXPECT_NE(out.find("Invalid tenant base domain"), std::string::npos) << out;
}

}  // namespace
