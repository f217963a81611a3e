// Tenants of web requests on kept-alive connections: the in-process web
// server with the tenant hooks, a probe path that tells which application
// served it on which thread, and python peers that keep their connections.
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "cluster/cluster_api.h"
#include "cluster/cluster_config.h"
#include "cluster_fixture.h"
#include "web/dispatch_table.h"
#include "web/fixed_path_table.h"
#include "web/web_test_server.h"

namespace {

using webtest::WebTestServer;

std::atomic<int> entered_with_application{0};  // requests that found the slot or the field set
XmApplication* released_under = nullptr;       // where the last login object went

std::string NameOf(XmApplication* app) {
  return app == MainApplication() ? "main" : Text(app->tenantId);
}

// Every request begins with the thread and the transaction working for no
// application, whatever the thread served before.
int SelectAfterCheck(KvTrans* trans) {
  if (GetCurrentApplicationSlot() != nullptr || trans->application != nullptr) {
    ++entered_with_application;
  }
  return SelectRequestTenant(trans);
}

// A login object: where it is released tells whose lists it would leave.
class LoginObject : public BmObject {
 protected:
  ~LoginObject() override { released_under = GetCurrentApplication(); }
};

// "<application>|<thread>|<user id>|<external>" of the request.
int Probe(KvTrans* trans) {
  std::ostringstream text;
  text << NameOf(GetCurrentApplication()) << '|' << std::this_thread::get_id() << '|'
       << trans->authUserId << '|' << trans->isExternalAuth << '\n';
  const std::string body = text.str();
  if (int status = trans->SetRespWriteMode(2))
    return status;  // with its length: the connection stays
  return trans->WriteResp(body.data(), body.size());
}

// What an external login leaves with its connection.
int LogIn(KvTrans* trans) {
  trans->authUserId = 42;
  trans->isExternalAuth = true;
  trans->authObject = new LoginObject();
  return Probe(trans);
}

class TenantRequestTest : public TenantTest {
 protected:
  void SetUp() override {
    TenantTest::SetUp();
    server_ = std::make_unique<WebTestServer>("USE-KEEP-ALIVE: 1\n");
    EnableWith("ex.com");
    ASSERT_OK(Register("Acme", TenantFolder("acme")));
    acme_ = FindTenantApplication("Acme");
    SetCurrentApplication(nullptr);
    GetWebAppHooks().select_request_tenant = &SelectAfterCheck;
    RegisterFixedPathHandler("/probe", &Probe);
    RegisterFixedPathHandler("/login", &LogIn);
    entered_with_application = 0;
    released_under = nullptr;
  }
  void TearDown() override {
    server_.reset();  // its threads are gone before the tenants
    RegisterFixedPathHandler("/probe", nullptr);
    RegisterFixedPathHandler("/login", nullptr);
    TenantTest::TearDown();
  }

  // Runs a python peer that gets port as its first argument; its output.
  std::string Peer(const std::string& script) {
    const std::string file = dir_.WriteFile("peer.py", script);
    return RunCommand(std::string(webtest::kPython) + " " + ShellQuote(file) + " " +
                      std::to_string(server_->port()));
  }

  std::unique_ptr<WebTestServer> server_;
  XmApplication* acme_ = nullptr;
};

// The peers' common part: get() over http.client, and read() of one
// answer of a connection whose requests went out in one write.
const char kPeerHead[] =
    "import http.client, socket, sys, time\n"
    "port = int(sys.argv[1])\n"
    "def get(c, host, path='/probe', method='GET', headers={}):\n"
    "    c.request(method, path, headers=dict(headers, Host=host))\n"
    "    r = c.getresponse()\n"
    "    return r.status, r.read().decode().strip()\n"
    "def read(f):\n"
    "    status, length = int(f.readline().split()[1]), 0\n"
    "    for line in iter(f.readline, b'\\r\\n'):\n"
    "        name, _, value = line.decode().partition(':')\n"
    "        if name.lower() == 'content-length': length = int(value)\n"
    "    return status, f.read(length).decode().strip()\n";

TEST_F(TenantRequestTest, ParkedConnectionsServeEachRequestForItsHostOnWhateverThread) {
  // Connections of two hosts, used in turn with pauses: each waits without
  // a thread between its requests, and whichever thread wakes serves it.
  const std::string out = Peer(std::string(kPeerHead) +
                               "conns = [(h, http.client.HTTPConnection('127.0.0.1', port))\n"
                               "         for h in ('acme.ex.com', 'ex.com') for _ in range(3)]\n"
                               "for _ in range(15):\n"
                               "    for host, c in conns:\n"
                               "        s, body = get(c, host)\n"
                               "        print(host, s, body)\n"
                               "        time.sleep(0.01)\n");
  std::istringstream lines(out);
  std::string host, status, body;
  int answers = 0;
  std::set<std::string> threads_of_acme, threads_of_main;
  while (lines >> host >> status >> body) {
    ++answers;
    const size_t bar = body.find('|');
    const std::string app = body.substr(0, bar);
    const std::string thread = body.substr(bar + 1, body.find('|', bar + 1) - bar - 1);
    EXPECT_EQ(status, "200");
    EXPECT_EQ(app, host == "ex.com" ? "main" : "Acme") << host;
    (host == "ex.com" ? threads_of_main : threads_of_acme).insert(thread);
  }
  EXPECT_EQ(answers, 90) << out;
  EXPECT_EQ(entered_with_application.load(), 0);
  // The pool's threads served both hosts' connections: the case at stake.
  bool shared = false;
  for (const std::string& thread : threads_of_acme) shared |= threads_of_main.count(thread) != 0;
  EXPECT_TRUE(shared) << out;
}

TEST_F(TenantRequestTest, AConnectionsLoginServesOnlyTheApplicationItWasMadeFor) {
  // One kept connection; the login stays for the next request of its
  // application and goes, released in that application, before another's.
  const std::string out = Peer(std::string(kPeerHead) +
                               "c = http.client.HTTPConnection('127.0.0.1', port)\n"
                               "for host, path in [('acme.ex.com', '/login'), ('acme.ex.com', "
                               "'/probe'), ('ex.com', '/probe'), ('acme.ex.com', '/probe')]:\n"
                               "    s, body = get(c, host, path)\n"
                               "    app, _, user, ext = body.split('|')\n"
                               "    print(s, app, user, ext)\n");
  EXPECT_EQ(out,
            "200 Acme 42 1\n"
            "200 Acme 42 1\n"
            "200 main 0 0\n"
            "200 Acme 0 0");
  EXPECT_EQ(released_under, acme_);
  EXPECT_EQ(entered_with_application.load(), 0);
}

TEST_F(TenantRequestTest, AClusterCallsTenantLastsForThatCallOnly) {
  ResetClusterConfigForTest();
  ClusterConfig& config = GetClusterConfig();
  config.nodeId = Str("slave");
  auto master = std::make_unique<ClusterNode>();
  master->id = Str("master");
  master->accessToken = Str("tok");
  master->tenants = {"Acme"};
  config.nodes.push_back(std::move(master));
  config.enabled = true;
  GetWebDispatchTable().cluster_api = &HandleClusterApi;
  // The call naming Acme, then requests for the main host: in turn on one
  // connection, and the call and a request in one write.
  const std::string out = Peer(
      std::string(kPeerHead) +
      "call = '/api/cluster/Hello?SrcNodeID=master&TenantID=Acme'\n"
      "c = http.client.HTTPConnection('127.0.0.1', port)\n"
      "s, body = get(c, 'ex.com', call, 'POST', {'Authorization': 'Bearer tok'})\n"
      "print(s, '<server_node_id>slave</server_node_id>' in body)\n"
      "for _ in range(2): print(get(c, 'ex.com')[1].split('|')[0])\n"
      "k = socket.create_connection(('127.0.0.1', port))\n"
      "head = 'POST %s HTTP/1.1\\r\\nHost: ex.com\\r\\nAuthorization: Bearer tok\\r\\n' % call\n"
      "k.sendall((head + 'Content-Length: 0\\r\\n\\r\\n'\n"
      "           'GET /probe HTTP/1.1\\r\\nHost: ex.com\\r\\n\\r\\n').encode())\n"
      "f = k.makefile('rb')\n"
      "for _ in range(2):\n"
      "    s, body = read(f)\n"
      "    print(s, 'slave' in body, body.split('|')[0] if '|' in body else '-')\n");
  EXPECT_EQ(out, "200 True\nmain\nmain\n200 True -\n200 False main") << out;
  EXPECT_EQ(entered_with_application.load(), 0);
  ResetClusterConfigForTest();
  GetWebDispatchTable().cluster_api = nullptr;
}

}  // namespace
