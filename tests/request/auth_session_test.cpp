// The login cache kept in the application's real web sessions (the
// production hooks of InstallAuthChecks), over real connections.
#include <thread>

#include "auth_fixture.h"
#include "web/web_session.h"
#include "web/web_session_list.h"

namespace authtest {
namespace {

constexpr const char* kSessionAcceptBob =
    "note(Login); if (Login == 'bob' &amp;&amp; Password == 'pw') return "
    "'x-db-obj://data/person/0x000000000000002A.xml';";
constexpr const char* kBobBody =
    "status=0 login=bob id=42 obj=x-db-obj://data/person/0x000000000000002A.xml object=0";

// The "SessionID=..." pair of the answer's Set-Cookie.
std::string CookieOf(const std::string& reply) {
  std::string cookie = HeaderOf(reply, "Set-Cookie");
  return cookie.substr(0, cookie.find(';'));
}

class SessionLoginTest : public AuthTest {
 protected:
  // The server with the web sessions' own login cache.
  void StartWithSessions(const std::string& settings = "") {
    Start(settings);
    InstallAuthChecks();  // the fixture's fakes give way to the sessions
  }

  // A session of the application under a number the client chose.
  void PlantSession(uint64_t id) {
    KvWebSession* session = KvWebSession::Create();
    ASSERT_NE(session, nullptr);
    session->sessionId = id;
    ASSERT_EQ(test_app->webSessions.Add(session), 0);
    session->Release();
  }

  std::vector<uint64_t> SessionIds() {
    return test_app->webSessions.Shared([](const TArray<AppWebSession*>& sessions) {
      std::vector<uint64_t> ids;
      for (AppWebSession* s : sessions) ids.push_back(static_cast<KvWebSession*>(s)->sessionId);
      return ids;
    });
  }
};

TEST_F(SessionLoginTest, CachedLoginServesANewConnectionWithTheCookie) {
  for (const char* settings : {"", "SESSION-EXT-MODE: 1"}) {
    SCOPED_TRACE(settings);
    {
      std::lock_guard<std::mutex> guard(NoteProbe::lock);
      NoteProbe::notes.clear();
    }
    SetMethods({{"OnCheckAuth", kSessionAcceptBob}});
    StartWithSessions(settings);
    std::string first = Get("/gate", "-u bob:pw");
    EXPECT_EQ(BodyOf(first), kBobBody);
    const std::string cookie = CookieOf(first);
    ASSERT_EQ(cookie.rfind("SessionID=", 0), 0u) << first;
    if (*settings != 0) {
      EXPECT_EQ(cookie.size(), 10u + 36u) << cookie;
    }
    // Each curl is a connection of its own.
    EXPECT_EQ(BodyOf(Get("/gate", "-b " + ShellQuote(cookie))), kBobBody);
    EXPECT_EQ(Get("/gate", "-b 'SessionID=1'").rfind("HTTP/1.1 401", 0), 0u);
    EXPECT_EQ(Get("/gate").rfind("HTTP/1.1 401", 0), 0u);
    EXPECT_EQ(NoteProbe::Notes(), std::vector<std::string>{"bob"});
    server_.reset();
    test_app->webSessions.Clear();
  }
}

TEST_F(SessionLoginTest, PlantedIdNeverCarriesALogin) {
  SetMethods({{"OnCheckAuth", kSessionAcceptBob}});
  StartWithSessions();
  PlantSession(7);
  std::string first = Get("/gate", "-u bob:pw -b 'SessionID=7'");
  EXPECT_EQ(BodyOf(first), kBobBody);
  const std::string cookie = CookieOf(first);
  ASSERT_EQ(cookie.rfind("SessionID=", 0), 0u) << first;
  EXPECT_NE(cookie, "SessionID=7");
  // The same session, renamed: the planted number finds nothing now.
  const std::vector<uint64_t> ids = SessionIds();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ("SessionID=" + std::to_string(ids[0]), cookie);
  EXPECT_EQ(Get("/gate", "-b 'SessionID=7'").rfind("HTTP/1.1 401", 0), 0u);
  EXPECT_EQ(BodyOf(Get("/gate", "-b " + ShellQuote(cookie))), kBobBody);
  // Logging in again as the same user keeps the id.
  EXPECT_EQ(CookieOf(Get("/gate", "-u bob:pw -b " + ShellQuote(cookie))), cookie);
  EXPECT_EQ(NoteProbe::Notes(), std::vector<std::string>{"bob"});
  test_app->webSessions.Clear();
}

// Logins of one session on several connections at once: each renames the
// session under the list lock and writes the cache under its own.
TEST_F(SessionLoginTest, ConcurrentLoginsOfOneSession) {
  SetMethods({{"OnCheckAuth", kSessionAcceptBob}});
  StartWithSessions();
  PlantSession(7);
  std::vector<std::string> replies(8);
  std::vector<std::thread> threads;
  for (std::string& reply : replies) {
    threads.emplace_back([this, &reply] { reply = Get("/gate", "-u bob:pw -b 'SessionID=7'"); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& reply : replies) {
    EXPECT_EQ(BodyOf(reply), kBobBody) << reply;
    EXPECT_NE(CookieOf(reply), "SessionID=7");
  }
  // A request that came after the rename made a session of its own; every
  // session holds its login, none under the planted number.
  const std::vector<uint64_t> ids = SessionIds();
  ASSERT_FALSE(ids.empty());
  for (uint64_t id : ids) {
    EXPECT_NE(id, 7u);
    const std::string cookie = "SessionID=" + std::to_string(id);
    EXPECT_EQ(BodyOf(Get("/gate", "-b " + ShellQuote(cookie))), kBobBody);
  }
  EXPECT_EQ(Get("/gate", "-b 'SessionID=7'").rfind("HTTP/1.1 401", 0), 0u);
  test_app->webSessions.Clear();
}

}  // namespace
}  // namespace authtest
