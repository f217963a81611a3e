/*
 * Drives the desktop protocol over HTTP and checks the exact reply bytes of its small actions, the
 * ways it refuses a request, and the life of a session. Requests go through Post of the shared
 * fixture, which turns text lines into a framed body; server state that no reply shows, such as
 * the session list, is read directly because the server runs in the test's own process. Fixtures
 * that need other server settings fill them in their constructor, before SetUp starts the server.
 * Tests that need another login or request check replace a web hook after SetUp.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop_fixture.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"
#include "web/fixed_path_table.h"
#include "web/web_settings.h"

namespace desktoptest {
namespace {

using DesktopProtocolTest = DesktopTest;

// Pins down the frame of a reply: the result line, an empty line, then the content with nothing
// added after it.
TEST_F(DesktopProtocolTest, FramesReplyLinesThenContent) {
  WriteLocal("db/a.txt", "hello");
  Reply reply = Post("Action: getURL\nUrl: x-local://db/a.txt");
  EXPECT_TRUE(Has(reply.head, "HTTP/1.1 200 OK")) << reply.head;
  EXPECT_EQ(reply.body, "Result: ok\r\n\r\nhello");
}

TEST_F(DesktopProtocolTest, RefusesWrongMethodActionsAndLines) {
  // Without data curl sends a GET, which is refused even though the login and the path are right.
  const std::string get = server_->Curl("-u ann:pw -o /dev/null -w '%{http_code}' " +
                                        ShellQuote(server_->Url("/tarvo")));
  EXPECT_EQ(get, "500");
  struct Case {
    const char* lines;
    const char* status;
  } cases[] = {
      {"Action: ", "500"},
      {"Action: Fly", "500"},
      {"Action: Idle\nno colon here", "500"},
      {"Action: Idle", "200"},
  };
  // Each row differs from the accepted last one in a single point: an empty action, an unknown
  // action, or a line without a colon after a good one. A refused request must not carry a result
  // line that a client could take for success.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    Reply reply = Post(c.lines);
    EXPECT_TRUE(Has(reply.head, std::string("HTTP/1.1 ") + c.status)) << reply.head;
    EXPECT_FALSE(Has(reply.body, "Result:") && std::string(c.status) != "200");
  }
}

// Code run on the server is the administrator's alone, and only with the
// setting on.
TEST_F(DesktopProtocolTest, EvalNeedsTheSetting) {
  // The administrator gets as far as the switched-off setting, while the ordinary login in the
  // next request is turned away with 403, so the right to run code is decided first.
  Reply off = Post("Action: Eval", "1+2", "admin");
  EXPECT_TRUE(Has(off.head, "Obsolete method: ServerEval")) << off.head;
  EXPECT_TRUE(Has(Post("Action: Eval", "1+2").head, "HTTP/1.1 403"));
}

class DesktopEvalTest : public DesktopTest {
 protected:
  // Set in the constructor because SetUp hands the text to the new server. The second line is what
  // makes Idle report ProhibitSavePassword in the tests below.
  DesktopEvalTest() { settings_ = "ALLOW-SERVER-EVAL: 1\r\nLDS-PROHIBIT-SAVE-PASSWORD: true\r\n"; }
};

TEST_F(DesktopEvalTest, EvalAnswersValueTextOrNothing) {
  GetServerSettings().allowServerEval = true;
  // The parentheses add first, 1+2 = 3, and joining with 'a' then gives the string "a3"; its type
  // goes into a header line and its text into the content.
  Reply value = Post("Action: Eval", "'a' + (1+2)", "admin");
  EXPECT_EQ(value.body, "Result: ok\r\nRetDataType: string\r\n\r\na3") << value.head;
  EXPECT_TRUE(Has(value.head, "text/xml"));
  // The action name is matched without regard to case. A declaration has no value, so both the
  // type line and the content are missing.
  Reply undefined = Post("Action: EVAL", "var x = 1;", "admin");
  EXPECT_EQ(undefined.body, "Result: ok\r\n\r\n") << undefined.head;
  Reply broken = Post("Action: Eval", "1 +* ;", "admin");
  EXPECT_TRUE(Has(broken.head, "HTTP/1.1 500")) << broken.head;
}

TEST_F(DesktopEvalTest, SmallActions) {
  // This fixture's settings add the extra line; under the default settings the same action answers
  // with the result line alone.
  EXPECT_EQ(Post("Action: Idle").body, "Result: ok\r\nProhibitSavePassword: 1\r\n\r\n");
  EXPECT_EQ(Post("Action: IsAdmin").body, "Result: ok\r\nIsAdmin: 0\r\n\r\n");
  EXPECT_EQ(Post("Action: IsAdmin", "", "admin").body, "Result: ok\r\nIsAdmin: 1\r\n\r\n");
  Reply xquery = Post("Action: XQuery");
  EXPECT_TRUE(Has(xquery.head, "No longer supported")) << xquery.head;
}

TEST_F(DesktopProtocolTest, SessionsAreCreatedFoundAndKeptToTheirLogin) {
  std::vector<LdsSessionInfo> sessions;
  // Zero asks for a new session. The reply does not tell the number, so the test takes it from the
  // session list.
  EXPECT_EQ(Post("Action: Idle\nSessionID: 0").body, "Result: ok\r\n\r\n");
  ListLdsSessions(&sessions);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_NE(sessions[0].id, 0u);
  EXPECT_EQ(TextOf(sessions[0].login), "ann");
  const std::string id = std::to_string(sessions[0].id);
  // Naming the existing session as its own login is accepted and answers like the first request.
  EXPECT_EQ(Post("Action: Idle\nSessionID: " + id).body, "Result: ok\r\n\r\n");
  // Another login may not take the session over; an administrator may.
  Reply other = Post("Action: Idle\nSessionID: " + id, "", "bob");
  EXPECT_TRUE(Has(other.head, "HTTP/1.1 500")) << other.head;
  EXPECT_FALSE(Has(other.body, "Result"));
  EXPECT_EQ(Post("Action: Idle\nSessionID: " + id, "", "admin").body, "Result: ok\r\n\r\n");
  // The status page lists the sessions to the data service's administrator
  // alone.
  RegisterFixedPathHandler("/tarvo_info", [](KvTrans* t) { return t->HandleInfoPage(); });
  EXPECT_EQ(server_->Curl("-o /dev/null -w '%{http_code}' -u ann:pw " +
                          ShellQuote(server_->Url("/tarvo_info"))),
            "403");
  std::string info = server_->Curl("-u admin:pw " + ShellQuote(server_->Url("/tarvo_info")));
  // The search for the login starts at the session table, so a name printed elsewhere on the page
  // cannot satisfy the check.
  const size_t table = info.find("LDS sessions:");
  ASSERT_NE(table, std::string::npos) << info;
  EXPECT_NE(info.find("<td>ann</td>", table), std::string::npos) << info;
  // Closing needs a session; then it is gone.
  EXPECT_TRUE(Has(Post("Action: QuitSession").head, "HTTP/1.1 500"));
  // Closed by ann, the login that created it; the administrator's request in between did not take
  // the session away from her.
  EXPECT_EQ(Post("Action: QuitSession\nSessionID: " + id).body, "Result: ok\r\n\r\n");
  sessions.clear();
  ListLdsSessions(&sessions);
  EXPECT_TRUE(sessions.empty());
}

TEST_F(DesktopProtocolTest, OnWebRequestThatSendsTheHeadFails) {
  // The hook writes the head itself and still reports success. The protocol could no longer send a
  // head of its own, so no result may follow.
  GetWebAppHooks().call_on_web_request = [](KvTrans* trans) {
    trans->respStatus = 200;
    trans->respStatusText = BmStr::FromText("OK");
    (void)trans->WriteRespHeaders(true);
    trans->headersSent = true;
    return 0;
  };
  Reply reply = Post("Action: Idle");
  EXPECT_FALSE(Has(reply.body, "Result")) << reply.body;
  // The plain failure: a nonzero status from the hook also ends the request without a result.
  GetWebAppHooks().call_on_web_request = [](KvTrans*) { return 2; };
  reply = Post("Action: Idle");
  EXPECT_FALSE(Has(reply.body, "Result")) << reply.body;
}

class DesktopKeepAliveTest : public DesktopTest {
 protected:
  // Keeping connections open depends on this setting, which has to be there before the server
  // starts.
  DesktopKeepAliveTest() { settings_ = "USE-KEEP-ALIVE: 1\r\n"; }
};

TEST_F(DesktopKeepAliveTest, KeptConnectionServesTheNextRequest) {
  // Two requests on one kept connection: the second is served after the
  // first, and the connection stays open in between.
  const std::string body = "Action: Idle\r\n\r\n";
  const std::string auth = "Authorization: Basic YW5uOnB3\r\n";
  // The length has to be exact, here 16 bytes: 12 for the action line and two CR LF pairs. The
  // server finds the start of the second request only by counting.
  const std::string one = "POST /tarvo HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n" + auth +
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // Both requests are written together, so the second one already waits while the first is served
  // and must not be lost with the first one's data.
  std::string out = server_->Raw(one + one, 1500);
  size_t first = out.find("Result: ok");
  ASSERT_NE(first, std::string::npos) << out;
  // Searching from just behind the first match makes sure that a second reply was found and not
  // the same one again.
  EXPECT_NE(out.find("Result: ok", first + 1), std::string::npos) << out;
  EXPECT_TRUE(Has(out, "<open>")) << out;
}

TEST_F(DesktopEvalTest, EvalSeesTheObjectUserAndIdleNamesIt) {
  GetServerSettings().allowServerEval = true;
  // The administrator's login, with a user document of its own.
  GetWebAppHooks().process_auth = [](KvTrans* trans) {
    trans->isLdsAdminAuth = true;
    return trans->authObjectUrl.Parse("x-db-obj://data/user/0x000000000000002A.xml",
                                      BmUrl::Empty());
  };
  // The user's id comes from the document's name: 0x2A is 42, and adding 1 gives 43. The plus is a
  // numeric sum here, not a joining of texts.
  Reply reply = Post("Action: Eval", "LdsUserID + 1");
  EXPECT_EQ(reply.body,
            "Result: ok\r\nRetDataType: string\r\nUserDocUrl: "
            "x-db-obj://data/user/0x000000000000002A.xml\r\n\r\n43")
      << reply.head;
  EXPECT_EQ(Post("Action: Idle").body,
            "Result: ok\r\nUserDocUrl: "
            "x-db-obj://data/user/0x000000000000002A.xml\r\nProhibitSavePassword: "
            "1\r\n\r\n");
}

TEST_F(DesktopProtocolTest, ObtainNewDocIdAnswersTheId) {
  XmDb* db = nullptr;
  // Makes the database known to the application but leaves its data flag unset, so "data" is still
  // refused in the loop below.
  ASSERT_EQ(app_->ObtainDb(BmStr::FromText("data"), &db), 0);
  // Only a data database hands out ids: no other name makes a counter file.
  for (const char* name : {"../x", "nosuchdb", "data"}) {
    SCOPED_TRACE(name);
    Reply refused = Post(std::string("Action: ObtainNewDocID\nDb: ") + name);
    EXPECT_EQ(refused.body.find("DocID"), std::string::npos) << refused.body;
  }
  // The refused names must leave nothing on disk either; "../x" would even lie outside the test's
  // root folder.
  EXPECT_FALSE(LocalExists("../x/ld_stat"));
  EXPECT_FALSE(LocalExists("nosuchdb/ld_stat"));
  // The flag is the difference between the refused request for "data" and the accepted one below;
  // the storage folder gives the database a place under the test's root.
  db->spec->data = true;
  db->spec->storageDir = BmStr::FromText((LocalScheme::root + "/data").c_str());
  Reply reply = Post("Action: ObtainNewDocID\nDb: data");
  // Searching backwards from position 0 can match only at the very start, so this is a test for
  // the prefix.
  ASSERT_EQ(reply.body.rfind("Result: ok\r\nDocID: ", 0), 0u) << reply.head << reply.body;
  const std::string id = reply.body.substr(20, reply.body.find('\r', 20) - 20);
  EXPECT_GT(std::stoull(id), 0u);
  EXPECT_EQ(reply.body.substr(reply.body.size() - 4), "\r\n\r\n");
}

}  // namespace
}  // namespace desktoptest
