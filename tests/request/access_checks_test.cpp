// The access checks of a request through KvTrans on real connections.
#include "auth_fixture.h"

namespace authtest {
namespace {

// Puts the read, save, write, delete and server-method checks in front of script event methods and
// reads back what each check left. A test binds its methods with SetMethods, then calls Start,
// which installs the production hooks, and sends requests to the fixture's fixed paths. The body
// shows the status or the allowed flag, while a refusal by Cancel() in a read or save check
// appears as a 403 status line. The notes left by the scripts show which requests reached the
// application and in what order.
TEST_F(AuthTest, ReadCheckClosesTheServersOwnFolders) {
  SetMethods({{"OnCheckReadAccess", "note(Url);"}});
  SetSettings("NO-AUTH: 1");
  Start();
  for (const char* url : {"x-app://LOGS/a.txt", "file://Data_Bnm/x", "x-app://qarso_data/y"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(Check("/read", url).rfind("status=8 error=Url is not allowed", 0), 0u);
  }
  EXPECT_EQ(Check("/read", "x-app://app/a.txt", "-H 'X-Admin: 1'").rfind("status=0", 0), 0u);
  EXPECT_TRUE(NoteProbe::Notes().empty());
}

TEST_F(AuthTest, ReadCheckAsksTheApplication) {
  // Returning false does not refuse: the URLs without "secret" pass although the method ends that
  // way, so only Cancel() counts. The body becomes a double-quoted XML attribute, hence the single
  // quotes and the escaped comparison sign.
  SetMethods({{"OnCheckReadAccess",
               "note(Url + ' ' + UserDocUrl); if (Url.indexOf('secret') &gt;= 0) Cancel(); "
               "return false;"}});
  Start();
  EXPECT_EQ(Check("/read", "x-app://app/a.txt").rfind("status=0", 0), 0u);
  EXPECT_EQ(Check("/read", "X-APP://app/b.txt").rfind("status=0", 0), 0u);
  EXPECT_EQ(Check("/read", "file:///tmp/c.txt").rfind("status=0", 0), 0u);
  // GetWithUrl keeps the status line, which Check would strip.
  std::string refused = GetWithUrl("/read", "file:///tmp/secret.txt");
  EXPECT_EQ(refused.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << refused;
  EXPECT_EQ(Check("/read", "file:///tmp/secret.txt", "-H 'X-Admin: 1'").rfind("status=0", 0), 0u);
  auto notes = NoteProbe::Notes();
  // Five requests leave three notes: the lower-case x-app URL and the administrator's request pass
  // without asking the method.
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_NE(notes[0].find("://app/b.txt "), std::string::npos) << notes[0];
  // The trailing space is the separator before UserDocUrl, which is empty here.
  EXPECT_EQ(notes[1], "file:///tmp/c.txt ");
}

TEST_F(AuthTest, ReadCheckErrorIsReturnedAndLogged) {
  SetMethods({{"OnCheckReadAccess", "throw 'broken';"}});
  Start();
  ScopedLogCapture log;
  std::string body = Check("/read", "file:///tmp/c.txt");
  // A thrown error comes back as a failure status in a normal answer, not as the 403 that Cancel()
  // gives.
  EXPECT_EQ(body.rfind("status=8", 0), 0u) << body;
  auto lines = log.TextsOf("");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Check read access error: ", 0), 0u) << lines[0];
}

TEST_F(AuthTest, WriteAndSaveChecks) {
  SetMethods({{"OnCheckWriteAccess",
               "note(Action + ' ' + Url + ' ' + (Doc == undefined)); "
               "if (Url.indexOf('locked') &gt;= 0) Cancel(); "
               "if (Url.indexOf('broken') &gt;= 0) throw 'broken';"}});
  Start();
  ScopedLogCapture log;
  EXPECT_EQ(Check("/save", "file:///a.xml").rfind("status=0", 0), 0u);
  EXPECT_EQ(GetWithUrl("/save", "file:///locked.xml").rfind("HTTP/1.1 403", 0), 0u);
  EXPECT_EQ(Check("/save", "file:///broken.xml").rfind("status=8", 0), 0u);
  EXPECT_NE(Check("/write", "file:///a.xml").find("allowed=1"), std::string::npos);
  EXPECT_NE(Check("/delete", "file:///locked.xml").find("allowed=0"), std::string::npos);
  // Up to here one save threw and two checks were cancelled. The save returned its error to the
  // caller, so nothing was logged.
  EXPECT_TRUE(log.TextsOf("tarvo").empty());
  // CheckWriteAccess returns only a bool, so a thrown error becomes a denial and its text survives
  // only in the log line checked below.
  EXPECT_NE(Check("/write", "file:///broken.xml").find("allowed=0"), std::string::npos);
  auto lines = log.TextsOf("tarvo");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Check write access error: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("broken"), std::string::npos) << lines[0];
  // Action is "save" for both /save and /write, and "delete" only when the deleting flag is set.
  // The last word is true because the fixture passes no document.
  EXPECT_EQ(
      NoteProbe::Notes(),
      (std::vector<std::string>{"save file:///a.xml true", "save file:///locked.xml true",
                                "save file:///broken.xml true", "save file:///a.xml true",
                                "delete file:///locked.xml true", "save file:///broken.xml true"}));
}

TEST_F(AuthTest, EveryCheckAllowsWithoutItsMethod) {
  SetMethods({});
  Start();
  EXPECT_EQ(Check("/read", "file:///a").rfind("status=0", 0), 0u);
  EXPECT_EQ(Check("/save", "file:///a").rfind("status=0", 0), 0u);
  EXPECT_NE(Check("/delete", "file:///a").find("allowed=1"), std::string::npos);
  EXPECT_NE(Check("/call", "").find("allowed=1"), std::string::npos);
}

TEST_F(AuthTest, CallServerMethodCheck) {
  SetMethods({{"OnCheckCallServerMethod",
               "note(Args.length + ' ' + Args[0] + ' ' + Args[1] + ' ' + IsAsyncMethod + ' ' + "
               "(CodeLib == null)); if (IsAsyncMethod) Cancel();"}});
  Start();
  ScopedLogCapture log;
  EXPECT_NE(Check("/call", "").find("allowed=1"), std::string::npos);
  EXPECT_NE(Check("/call", "", "-H 'X-Async: 1'").find("allowed=0"), std::string::npos);
  EXPECT_NE(Check("/call", "", "-H 'X-Async: 1' -H 'X-Admin: 1'").find("allowed=1"),
            std::string::npos);
  // The fixed path passes the arguments 7 and "two" and no library, giving "2 7 two" and a final
  // true. Three calls leave two notes, since the administrator's call skips the method.
  EXPECT_EQ(NoteProbe::Notes(),
            (std::vector<std::string>{"2 7 two false true", "2 7 two true true"}));
  EXPECT_TRUE(log.TextsOf("tarvo").empty());
}

TEST_F(AuthTest, DeletionAsksTheRequestsWriteCheck) {
  SetMethods({{"OnCheckWriteAccess", "note(Action); Cancel();"}});
  Start();
  BmUrl url;
  ASSERT_OK(url.Parse("file:///a.xml", BmUrl::Empty()));
  ASSERT_NE(GetDeleteHooks().check_write_access, nullptr);
  // Without a request the hook allows the deletion and does not ask the method, although that
  // method would cancel.
  EXPECT_TRUE(GetDeleteHooks().check_write_access(nullptr, url, nullptr, true));
  EXPECT_TRUE(NoteProbe::Notes().empty());
  KvTrans* trans = new KvTrans();
  EXPECT_FALSE(GetDeleteHooks().check_write_access(trans, url, nullptr, true));
  trans->Release();
  EXPECT_EQ(NoteProbe::Notes(), std::vector<std::string>{"delete"});
}

}  // namespace
}  // namespace authtest
