// "/tarvo_info": the page through curl and xmllint, its tables, the
// session drop, and its rows while transactions change under it.
#include "web/connection_workers.h"
#include "web/info_page.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "fake_app_schemes.h"
#include "web_test_server.h"

namespace {

using webtest::BodyOf;
using webtest::CountOf;
using webtest::WebTestServer;

std::atomic<uint64_t> sessions{3};
const char* const kAdmins = "STATUS-PAGE-LOGINS: root; admin\n";
std::atomic<bool> tenants{false};
std::atomic<bool> answer_in_hook{false};

class InfoPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallWebServer();
    webtest::RegisterFakeAppSchemes(root_.path().string());
    sessions = 3;
    tenants = false;
    answer_in_hook = false;
  }
  static void InstallAppHooks() {
    WebAppHooks& hooks = GetWebAppHooks();
    // Stands in for the request layer (src/request), which sets the real hook in the program.
    hooks.process_auth = [](KvTrans* trans) {
      if (strcmp(trans->authLogin.Text(), "admin") == 0 ||
          strcmp(trans->authLogin.Text(), "bob") == 0) {
        return 0;
      }
      int status = trans->SendAuthRequired(true, false);
      return status != 0 ? status : 2;
    };
    // Stands in for the request layer (src/request), which sets the real hook in the program.
    hooks.web_session_count = [] { return sessions.load(); };
    hooks.drop_web_sessions = [] { sessions = 0; };
    hooks.multi_tenant_mode = [] { return tenants.load(); };
    hooks.tenant_name = [](void*) { return BmStr::FromText("acme"); };
    // Stands in for the client APIs (src/clientapi), which sets the real hook in the program.
    hooks.list_lds_sessions = [](std::vector<LdsSessionInfo>* out) {
      LdsSessionInfo s;
      s.id = 0xAB;
      s.created = time(nullptr) - 3723;
      s.lastUsed = time(nullptr) - 59;
      s.cursors = 2;
      s.login = BmStr::FromText("lds<user>");
      out->push_back(s);
    };
    hooks.call_on_web_request = [](KvTrans* trans) {
      if (!answer_in_hook) return 0;
      trans->respStatus = 204;
      trans->respStatusText = BmStr::FromText("No Content");
      (void)trans->WriteRespHeaders(true);  // the test reads what went out
      return 2;
    };
  }
  std::string Get(const WebTestServer& server, const std::string& query,
                  const std::string& extra = "-u admin:pw") {
    return server.Curl("-D - " + extra + " " + ShellQuote(server.Url("/tarvo_info" + query)));
  }
  TempDir root_;
};

TEST(FormatLifeTimeTest, HoursMinutesSeconds) {
  EXPECT_STREQ(FormatLifeTime(3723000).Text(), "1:02:03");
  EXPECT_STREQ(FormatLifeTime(59999).Text(), "0:00:59");
  EXPECT_STREQ(FormatLifeTime(100ull * 3600000).Text(), "100:00:00");
  // Start ticks compare across a wrap of the low 32 bits.
  EXPECT_LT(CompareTransStartTicks(0xFFFFFF00ull, 0x100000010ull), 0);
  EXPECT_GT(CompareTransStartTicks(0x100000010ull, 0xFFFFFF00ull), 0);
}

TEST_F(InfoPageTest, PageShowsItsTablesAndDropsSessions) {
  WebTestServer server(kAdmins);
  InstallAppHooks();
  std::string reply = Get(server, "?a=<script>");
  ASSERT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  EXPECT_EQ(webtest::HeaderOf(reply, "Content-Type"), "text/html");
  std::string page = BodyOf(reply);
  for (const char* part :
       {"<h1>Tarvo server (QARSO)</h1>", "<h1>HTTP requests:</h1>", "<h1>Other threads:</h1>",
        "<h1>LDS sessions:</h1>", "<p> Total sessions: 3</p>", "<td>0x00000000000000AB</td>",
        "<td>1:02:03</td>", "<td>0:00:59</td>", "<td>lds&lt;user>"}) {
    EXPECT_NE(page.find(part), std::string::npos) << part << "\n" << page;
  }
  // The requesting transaction is a row, its URL escaped; no tenant column
  // and no style element.
  EXPECT_NE(page.find("<td>http://127.0.0.1:" + std::to_string(server.port()) +
                      "/tarvo_info?a=&lt;script>"),
            std::string::npos);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_EQ(page.find("Tenant"), std::string::npos);
  // Threads that wait for a connection are counted, not listed as requests.
  EXPECT_NE(page.find("<p> Connection threads: "), std::string::npos);
  EXPECT_EQ(page.find(kAwaitingConnectionActivity), std::string::npos);
  EXPECT_EQ(page.find("<style>"), std::string::npos);
  // The reader dropped the page's last line feed.
  EXPECT_EQ(webtest::HeaderOf(reply, "Content-Length"), std::to_string(page.size() + 1));
  // Well-formed enough for an HTML parser.
  TempDir scratch;
  std::string file = scratch.WriteFile("page.htm", page);
  EXPECT_EQ(RunCommand("xmllint --html --noout " + ShellQuote(file) + " 2>&1 && echo parsed"),
            "parsed");

  // A link or an image cannot drop sessions: only a POST does.
  page = BodyOf(Get(server, "?drop_sessions=1"));
  EXPECT_NE(page.find("<p> Total sessions: 3</p>"), std::string::npos);
  page = BodyOf(Get(server, "?drop_sessions=1", "-u admin:pw -X POST"));
  EXPECT_NE(page.find("<p> Total sessions: 0</p>"), std::string::npos);
  sessions = 5;
  page = BodyOf(Get(server, "", "-u admin:pw -d x=drop_sessions=10"));
  EXPECT_NE(page.find("<p> Total sessions: 0</p>"), std::string::npos);

  tenants = true;
  std::filesystem::create_directories(root_.path() / "app");
  root_.WriteFile("app/qa_style_default.css", "body { color: red }\n");
  page = BodyOf(Get(server, ""));
  EXPECT_EQ(CountOf(page, "<td>Tenant</td>"), 2);
  EXPECT_NE(page.find("<style>\r\n<!--\r\nbody { color: red }\n-->\r\n</style>\r\n"),
            std::string::npos);
}

TEST_F(InfoPageTest, RefusedOrAnsweredElsewhere) {
  WebTestServer server(kAdmins);
  InstallAppHooks();
  EXPECT_EQ(Get(server, "", "").rfind("HTTP/1.1 401 ", 0), 0u);
  EXPECT_EQ(Get(server, "", "-u admin:pw -X PUT").rfind("HTTP/1.1 500 ", 0), 0u);
  // Any other login is authenticated but not an administrator.
  sessions = 3;
  std::string refused = Get(server, "?drop_sessions=1", "-u bob:pw -X POST");
  EXPECT_EQ(refused.rfind("HTTP/1.1 403 ", 0), 0u) << refused;
  EXPECT_EQ(refused.find("HTTP requests:"), std::string::npos);
  EXPECT_EQ(sessions.load(), 3u);
  answer_in_hook = true;
  std::string reply = Get(server, "");
  EXPECT_EQ(reply.rfind("HTTP/1.1 204 No Content\r\n", 0), 0u) << reply;
  EXPECT_EQ(reply.find("HTTP requests:"), std::string::npos);
}

// A transaction that keeps changing what the page reads.
class ChangingTrans : public KvTrans {
 public:
  void Run() override {
    for (uint64_t i = 0; IsRunFlagSet(); ++i) {
      std::lock_guard<std::recursive_mutex> guard(lock());
      (void)url.Parse(("http://h/p" + std::to_string(i)).c_str(), BmUrl::Empty());  // always parses
      method = BmStr::FromText(i % 2 ? "GET" : "POST");
      authLogin = BmStr::FromText(("user" + std::to_string(i)).c_str());
      startTicks = i;
      changed = true;
    }
  }
  std::atomic<bool> changed{false};  // its login is set
};

TEST_F(InfoPageTest, RowsStayWholeWhileTransactionsChange) {
  std::vector<ChangingTrans*> threads;
  for (int i = 0; i < 8; ++i) {
    threads.push_back(new ChangingTrans);
    ASSERT_EQ(threads.back()->Start(), 0);
  }
  // Every row has its login before the page is read, however late a
  // thread of a loaded machine first runs.
  ASSERT_TRUE(nettest::WaitFor([&] {
    return std::all_of(threads.begin(), threads.end(),
                       [](const ChangingTrans* t) { return t->changed.load(); });
  }));
  // A thread started just before the low 32 tick bits wrapped.
  nettest::FnThread waiter([] {
    while (!IsStopRequested()) SleepUnlessStopped(1000);
  });
  ASSERT_EQ(waiter.Start(), 0);
  ASSERT_TRUE(nettest::WaitFor([&] { return waiter.thread_id.load() != 0; }));
  waiter.start_tick = (1ull << 32) - 1000;
  waiter.SetDesc("waiter");
  auto saved = KvTrans::tickCount;
  KvTrans::tickCount = []() -> uint64_t { return (uint64_t{1} << 32) + 3000; };
  for (int i = 0; i < 5; ++i) {
    std::string page = BuildInfoPage().Text();
    EXPECT_EQ(CountOf(page, "<td>user"), 8);
    EXPECT_NE(page.find("<td>0:00:04</td>\r\n<td>BmObject</td>\r\n<td>waiter</td>"),
              std::string::npos)
        << page;
  }
  KvTrans::tickCount = saved;
  for (ChangingTrans* t : threads) {
    t->RequestStop();
    EXPECT_TRUE(nettest::WaitFinished(t));
    t->Release();
  }
  waiter.RequestStop();
  EXPECT_TRUE(nettest::WaitFinished(&waiter));
}

// The SQL tables for a default database whose storage is SQL, from the
// pool the hook reports; none for another database.
TEST_F(InfoPageTest, SqlPoolOfTheDefaultDatabase) {
  GlobalSettings.Clear();
  ASSERT_EQ(GlobalSettings.ReadHeaderText("DEFAULT-DATABASE: pgdb\n", true, false), 0);
  EXPECT_EQ(std::string(BuildInfoPage().Text()).find("SQL connections"), std::string::npos);
  // Stands in for the program's start-up (src/server), which sets the real hook in the program.
  GetWebAppHooks().sql_pool = [](const BmStr& name, SqlPoolSnapshot* out) {
    if (strcmp(name.Text(), "pgdb") != 0) return false;
    out->nowTick = (uint64_t{1} << 32) + 2000;
    out->active.push_back({(uint64_t{1} << 32) - 1000, 4242});
    out->idle.push_back({(uint64_t{1} << 32) + 1000, 0});
    out->idle.push_back({(uint64_t{1} << 32), 0});
    return true;
  };
  std::string page = BuildInfoPage().Text();
  size_t active = page.find("<h1>Active SQL connections:</h1>");
  size_t cached = page.find("<h1>Cached SQL connections:</h1>");
  ASSERT_NE(active, std::string::npos) << page;
  ASSERT_NE(cached, std::string::npos);
  EXPECT_NE(page.find("<td>0:00:03</td>\r\n<td>4242</td>", active), std::string::npos);
  EXPECT_NE(page.find("Total: 1</td>", active), std::string::npos);
  EXPECT_NE(page.find("Total: 2</td>", cached), std::string::npos);
  GlobalSettings.Clear();
  ASSERT_EQ(GlobalSettings.ReadHeaderText("DEFAULT-DATABASE: xdbdb\n", true, false), 0);
  EXPECT_EQ(std::string(BuildInfoPage().Text()).find("SQL connections"), std::string::npos);
  GetWebAppHooks() = WebAppHooks();
  GlobalSettings.Clear();
}

}  // namespace
