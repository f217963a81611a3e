// The program in multi-tenant mode: `tarvo` on a copy of the sample whose
// module start registers two tenants, each a copy of the sample with its
// own settings, web folder and data; curl addresses them by host name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct TenantServer {
  TempDir dir;
  std::string root;
  std::string port;
  std::string start;
  std::string stop = "kill -TERM $pid; wait $pid; echo rc=$?; ";

  // A copy of the sample application and web folder under name, with its
  // settings file; who.htm tells whose page and setting answered.
  void AddApplication(const fs::path& samples, const std::string& name,
                      const std::string& extra_settings) {
    const fs::path home = dir.path() / name;
    fs::create_directories(home);
    fs::copy(samples / "app", home / "app", fs::copy_options::recursive);
    fs::copy(samples / "web", home / "web", fs::copy_options::recursive);
    dir.WriteFile(
        name + "/web/who.htm",
        "<p id=\"who\">" + name + " page: <%= AppConfig.GetOptProperty('GREETING') %></p>");
    // Registers a UI template named after the application, once, and
    // lists the registry's templates.
    dir.WriteFile(name + "/web/ui.htm",
                  "<% var b = UiBuilder, names = [], a, i;\n"
                  "if (b.GetOptUiTemplate('" + name + "') == undefined)\n"
                  "  b.RegisterUiTemplate(b.CreateUiTemplate('" + name + "'));\n"
                  "a = b.UiTemplates; for (i = 0; i < a.length; i++) names.push(a[i].Name); %>"
                  "<p id=\"ui\"><%= names.join(',') %></p>");
    const std::string h = home.string();
    dir.WriteFile(name + "/Tarvo.ini",
                  extra_settings + "WEB-DIR: " + h + "/web\nAPPLICATION-MODULE: contacts\n" +
                      "DB-DIR: app " + h + "/app/app\nDB-DIR: contacts " + h +
                      "/app/contacts\nDB-DIR: data " + h + "/data\nGREETING: Hello from " + name +
                      "\nSAMPLE-LOGIN: admin\nSAMPLE-PASSWORD: sample\n");
  }

  TenantServer() {
    const char* bin = getenv("TARVO_BIN");
    const char* fixtures = getenv("TARVO_FIXTURES");
    EXPECT_NE(bin, nullptr);
    EXPECT_NE(fixtures, nullptr);
    if (bin == nullptr || fixtures == nullptr) return;
    const fs::path samples = fs::path(fixtures) / ".." / ".." / "samples";
    root = dir.path().string();
    port = std::to_string(nettest::FreePort());
    AddApplication(samples, "main",
                   "APP-ID: tenants\nPORT: " + port + "\nLOG-DIR: " + root +
                       "/logs\nMULTI-TENANT: 1\nTENANT-BASE-DOMAIN: ex.com\n"
                       "XML-DATA-ATTRIBUTES: 1\nSTATUS-PAGE-LOGINS: admin\n");
    AddApplication(samples, "acme", "");
    AddApplication(samples, "beta", "");
    // Only the main application's module start registers tenants: the
    // tenants' own copies of the module know nothing of it.
    std::string module = dir.ReadFile("main/app/contacts/contacts_module.js");
    module += "\nfunction OnModuleStart() {\n  RegisterTenantApplication('Acme', '" + root +
              "/acme', '" + root + "/acme/data');\n  RegisterTenantApplication('beta', '" + root +
              "/beta', '');\n}\n";
    dir.WriteFile("main/app/contacts/contacts_module.js", module);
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
    dir.WriteFile("prog/cluster_config.xml",
                  "<?xml version=\"1.0\"?>\n<cluster_config><node_id>slave</node_id><master_node>"
                  "<id>master</id><access_token>t</access_token></master_node></cluster_config>\n");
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
};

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
            "<p id=\"who\">acme page: Hello from acme\n"
            "<p id=\"who\">main page: Hello from main\n"
            "<p id=\"who\">beta page: Hello from beta\n"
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
// lands in that tenant's own database.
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
                       call(url + "&TenantID=Acme") + server.stop),
            "HTTP/1.1 500 X-Error-Message: No such property: TenantID\n"
            "HTTP/1.1 500 X-Error-Message: Tenant is not found\n"
            "HTTP/1.1 200\n"
            "rc=0")
      << server.dir.ReadFile("out");
  EXPECT_EQ(server.dir.ReadFile("acme/data/note.txt"), "for acme");
  EXPECT_FALSE(fs::exists(server.dir.path() / "main" / "data" / "note.txt"));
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
