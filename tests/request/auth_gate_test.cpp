// KvTrans::CheckAuth and OnCheckAuth over real connections with curl.
#include <thread>

#include "auth_fixture.h"
#include "request/request_object.h"
#include "web/active_page.h"
#include "web/page_cache.h"

namespace authtest {
namespace {

// Sends logins through the gate with curl and checks the answer, the recorded pause, the log lines
// and the session cookie. The script method OnCheckAuth accepts by returning a user: an integer is
// asked for again on the next request, while an object URL is cached in the session until it times
// out. Tests that continue a session take Set-Cookie from one answer and send it back as Cookie.
// The clock and the pause belong to the fixture, so expiry is reached by adding to now and a
// refusal costs no real waiting.
constexpr const char* kAcceptBob =
    "if (Login == 'bob' &amp;&amp; Password == 'pw') return "
    "'x-db-obj://data/person/0x000000000000002A.xml';";

TEST_F(AuthTest, GateWithoutCredentials) {
  SetMethods({{"OnCheckAuth", "note('called'); return 1;"}});
  Start();
  std::string reply = Get("/gate");
  EXPECT_EQ(reply.rfind("HTTP/1.1 401 Authorization required\r\n", 0), 0u) << reply;
  EXPECT_EQ(HeaderOf(reply, "WWW-Authenticate"), "Basic realm=\"/\"");
  EXPECT_EQ(HeaderOf(reply, "X-Prohibit-Save-Password"), "");

  SetSettings("NO-AUTH: 1");
  reply = Get("/gate");
  EXPECT_EQ(BodyOf(reply), "status=0 login= id=0 obj= object=0");
  // Covers both requests: the method is asked neither when credentials are absent nor when NO-AUTH
  // lets the request through.
  EXPECT_TRUE(NoteProbe::Notes().empty());
}

// Request.CheckLdsAuth on a page runs the same gate: the 401 ends the page.
TEST_F(AuthTest, RequestCheckLdsAuthMember) {
  RegisterRequestObject();
  GetActivePageFactories().make_trans_def_object = &MakeKvTransDefObject;
  GetPageCache().Clear();
  SetMethods({{"OnCheckAuth", "return 42;"}});
  Start();
  // The page writes only after the check, so any "passed" in a 401 answer would mean the script
  // ran on past the refusal.
  server_->dir().WriteFile("g.htm",
                           "<% Request.CheckLdsAuth(); Response.Write('passed ' + "
                           "Request.AuthLogin + ' ' + Request.AuthUserID); try { "
                           "Request.AuthObject; } catch (e) { Response.Write(' no object'); } %>");
  std::string reply = Get("/g.htm");
  EXPECT_EQ(reply.rfind("HTTP/1.1 401 Authorization required\r\n", 0), 0u) << reply;
  EXPECT_EQ(HeaderOf(reply, "WWW-Authenticate"), "Basic realm=\"/\"");
  EXPECT_EQ(reply.find("passed"), std::string::npos) << reply;
  // An integer user has no object, so reading Request.AuthObject throws and the page's catch block
  // adds " no object".
  EXPECT_EQ(BodyOf(Get("/g.htm", "-u bob:pw")), "passed bob 42 no object");
  SetSettings("NO-AUTH: 1");
  // Login and user id are both empty here, which leaves three spaces in a row: one after "passed",
  // one between the two values and one before "no object".
  EXPECT_EQ(BodyOf(Get("/g.htm")), "passed   no object");
}

TEST_F(AuthTest, ProhibitSavePasswordMarksEveryGatedAnswer) {
  SetMethods({{"OnCheckAuth", "return 1;"}});
  Start("LDS-PROHIBIT-SAVE-PASSWORD: 1");
  std::string refused = Get("/gate");
  EXPECT_EQ(refused.rfind("HTTP/1.1 401", 0), 0u) << refused;
  EXPECT_EQ(HeaderOf(refused, "X-Prohibit-Save-Password"), "1");
  std::string passed = Get("/gate", "-u bob:pw");
  EXPECT_EQ(HeaderOf(passed, "X-Prohibit-Save-Password"), "1");
  EXPECT_EQ(BodyOf(passed).rfind("status=0 login=bob id=1", 0), 0u) << passed;
}

TEST_F(AuthTest, NoOnCheckAuthMethod) {
  SetMethods({});
  Start();
  std::string reply = Get("/gate", "-u bob:pw");
  // A missing method is reported as a failure with its own text, not as a refused login with a
  // 401.
  EXPECT_EQ(BodyOf(reply).rfind("status=8 error=No OnCheckAuth() method defined", 0), 0u) << reply;
}

TEST_F(AuthTest, RefusedLoginWaitsAndLogs) {
  // The method returns nothing, and that counts as a refusal.
  SetMethods({{"OnCheckAuth", "note(Url + ' ' + AuthType);"}});
  Start();
  ScopedLogCapture log;
  std::string reply = Get("/gate?a=1", "-u bob:secret");
  EXPECT_EQ(reply.rfind("HTTP/1.1 401", 0), 0u) << reply;
  // The fixture adds up the requested milliseconds instead of sleeping, so this is one pause of
  // two seconds.
  EXPECT_EQ(slept_ms, 2000u);
  EXPECT_TRUE(reply.find("\r\nX-Auth-Msg: ") != std::string::npos) << reply;
  EXPECT_TRUE(reply.find("\r\nX-Auth-Message: ") != std::string::npos) << reply;
  // The fields are separated by tabs. Both log lines are compared whole, which also proves that
  // the password is in neither of them.
  EXPECT_EQ(log.TextsOf("auth-events"),
            std::vector<std::string>{"login failed\tLDS\tbob\t127.0.0.1"});
  EXPECT_EQ(log.TextsOf("auth"), std::vector<std::string>{"OnCheckAuth( 'bob', 'basic' ): FALSE"});
  ASSERT_EQ(NoteProbe::Notes().size(), 1u);
  EXPECT_NE(NoteProbe::Notes()[0].find("/gate?a=1 basic"), std::string::npos)
      << NoteProbe::Notes()[0];
}

TEST_F(AuthTest, ScriptErrorCountsAsRefusal) {
  SetMethods({{"OnCheckAuth", "noSuchFunction();"}});
  Start();
  ScopedLogCapture log;
  std::string reply = Get("/gate", "-u bob:pw");
  EXPECT_EQ(reply.rfind("HTTP/1.1 401", 0), 0u) << reply;
  EXPECT_EQ(log.TextsOf("auth-events").size(), 1u);
  auto lines = log.TextsOf("auth");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("OnCheckAuth( 'bob', 'basic' ): ", 0), 0u);
  // The script's error text stands where an ordinary refusal has FALSE; the client sees the same
  // 401 either way.
  EXPECT_NE(lines[0].find("noSuchFunction"), std::string::npos) << lines[0];
}

TEST_F(AuthTest, RefusalBlocksOnlyItsOwnConnection) {
  SetMethods({{"OnCheckAuth", "if (Login == 'ok') return 5;"}});
  Start();
  // Must be set before the thread starts, or the refused request could run through its pause
  // without blocking.
  hold_sleep = true;
  // Read while the thread is still running, hence atomic; the plain string refused is read only
  // after join.
  std::atomic<bool> refused_done{false};
  std::string refused;
  std::thread slow([&] {
    refused = Get("/gate", "-u bad:x");
    refused_done = true;
  });
  // The refused request pauses until it is let go; meanwhile another
  // connection passes the gate.
  EXPECT_TRUE(nettest::WaitFor([] { return sleepers.load() == 1; }));
  std::string passed = Get("/gate", "-u ok:x");
  // The second login has been answered while the first request is still held in its pause, so the
  // pause keeps no other connection waiting.
  EXPECT_FALSE(refused_done.load());
  // Has to come before join, which would otherwise wait until the held pause gives up by itself.
  release_sleep = true;
  slow.join();
  EXPECT_EQ(BodyOf(passed).rfind("status=0 login=ok id=5", 0), 0u) << passed;
  EXPECT_EQ(refused.rfind("HTTP/1.1 401", 0), 0u) << refused;
}

TEST_F(AuthTest, IntegerUserIsCheckedAgainOnEveryRequest) {
  SetMethods({{"OnCheckAuth", "note(Login); return 42;"}});
  Start();
  std::string first = Get("/gate", "-u bob:pw");
  EXPECT_EQ(BodyOf(first), "status=0 login=bob id=42 obj= object=0");
  const std::string cookie = HeaderOf(first, "Set-Cookie");
  ASSERT_FALSE(cookie.empty()) << first;
  // Only the cookie is sent, without credentials, so the login "bob" seen by the second call of
  // the method comes from the session.
  std::string second = Get("/gate", "-H " + ShellQuote("Cookie: " + cookie));
  EXPECT_EQ(BodyOf(second), "status=0 login=bob id=42 obj= object=0");
  EXPECT_EQ(NoteProbe::Notes(), (std::vector<std::string>{"bob", "bob"}));
}

TEST_F(AuthTest, ObjectUrlLoginIsCachedUnderAFreshSessionId) {
  SetMethods({{"OnCheckAuth", std::string("note(Login); ") + kAcceptBob}});
  Start();
  // A session id the client planted before logging in.
  {
    // The server is already running and its request threads use the same store under this lock.
    std::lock_guard<std::mutex> guard(store.lock);
    store.sessions["7"] = std::make_shared<FakeSession>();
  }
  std::string first = Get("/gate", "-u bob:pw -H 'Cookie: SessionID=7'");
  // The user id is taken from the object's id in the URL: hexadecimal 2A is 42. The object itself
  // is not loaded, hence object=0.
  EXPECT_EQ(BodyOf(first),
            "status=0 login=bob id=42 obj=x-db-obj://data/person/0x000000000000002A.xml object=0");
  const std::string cookie = HeaderOf(first, "Set-Cookie");
  EXPECT_NE(cookie, "") << first;
  EXPECT_NE(cookie, "SessionID=7");
  // The planted id holds no login; the new one does, without OnCheckAuth.
  EXPECT_EQ(Get("/gate", "-H 'Cookie: SessionID=7'").rfind("HTTP/1.1 401", 0), 0u);
  std::string again = Get("/gate", "-H " + ShellQuote("Cookie: " + cookie));
  EXPECT_EQ(BodyOf(again),
            "status=0 login=bob id=42 obj=x-db-obj://data/person/0x000000000000002A.xml object=0");
  // One note for three requests: the planted id was refused for lack of credentials, and the new
  // id was answered from the cache.
  EXPECT_EQ(NoteProbe::Notes(), std::vector<std::string>{"bob"});
}

TEST_F(AuthTest, CachedLoginExpiresAfterTheTimeout) {
  SetMethods({{"OnCheckAuth", std::string("note(Login); ") + kAcceptBob}});
  Start();
  const std::string cookie = HeaderOf(Get("/gate", "-u bob:pw"), "Set-Cookie");
  ASSERT_FALSE(cookie.empty());
  const std::string with_cookie = "-H " + ShellQuote("Cookie: " + cookie);
  // A cached login is still good at exactly 900 seconds and gone at 901. The request made at 900
  // does not extend it, because the age counts from the login.
  now += 900;
  EXPECT_EQ(BodyOf(Get("/gate", with_cookie)).rfind("status=0 login=bob", 0), 0u);
  now += 1;
  EXPECT_EQ(Get("/gate", with_cookie).rfind("HTTP/1.1 401", 0), 0u);
  // Logging in again renews the cache; the session keeps its id, since it
  // held this user's login already.
  std::string renewed = Get("/gate", with_cookie + " -u bob:pw");
  EXPECT_EQ(BodyOf(renewed).rfind("status=0 login=bob", 0), 0u) << renewed;
  EXPECT_EQ(HeaderOf(renewed, "Set-Cookie"), "");
  now += 900;
  EXPECT_EQ(BodyOf(Get("/gate", with_cookie)).rfind("status=0 login=bob", 0), 0u);
  // Within the timeout the cache wins over another login of the request.
  EXPECT_EQ(BodyOf(Get("/gate", with_cookie + " -u eve:x")).rfind("status=0 login=bob", 0), 0u);
  // The two notes are the first login and the renewal. The expired request left none: unlike an
  // integer user, an expired object login is not tried again from the session.
  EXPECT_EQ(NoteProbe::Notes(), (std::vector<std::string>{"bob", "bob"}));
}

TEST_F(AuthTest, AcceptedTextThatIsNoObjectUrlFails) {
  SetMethods({{"OnCheckAuth", "return true;"}});
  Start();
  std::string reply = Get("/gate", "-u bob:pw");
  // Integers such as 1 and 42 are taken as user ids, but true is neither an id nor an object URL.
  // The gate fails with a status instead of a 401 and opens no session.
  EXPECT_EQ(BodyOf(reply).rfind("status=3", 0), 0u) << reply;
  EXPECT_EQ(HeaderOf(reply, "Set-Cookie"), "");
}

}  // namespace
}  // namespace authtest
