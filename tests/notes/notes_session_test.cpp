// The session and database classes through scripts in the real engine.
#include <string>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "host/sys_access.h"
#include "notes_fixture.h"
#include "script/global_code_bindings.h"
#include "script/script_harness.h"

namespace {

// Seeds the fake Notes library with two databases and status texts, then drives the session and
// database classes only through script text. Results are read from what the script prints, and
// failures from the text of the uncaught error, such as "status 16". What reached the library is
// checked through the fake's call log.
class NotesSessionTest : public NotesTest {
 protected:
  void SetUp() override {
    NotesTest::SetUp();
    fakenotes::Db& db = fakenotes::Get().databases["names.nsf"];
    db.note_ids = {7, 8};
    std::string unid;
    // The key is the sixteen bytes 00 to 0F in memory order. The hex form that scripts pass lists
    // each half of eight bytes backwards, so this note is found as 0706050403020100 followed by
    // 0F0E0D0C0B0A0908.
    for (int i = 0; i < 16; ++i) unid += static_cast<char>(i);
    db.unids[unid] = 7;
    db.searches["found"] = {7, 8};
    fakenotes::Get().databases["srv!!mail.nsf"] = {};
    fakenotes::Get().status_texts[259] = "File does not exist";
    fakenotes::Get().status_texts[0x0101] = "Wrong password";
  }
  std::string Run(const std::string& text) { return harness_.Run(text); }

  ScriptHarness harness_;
};

TEST_F(NotesSessionTest, SessionMembers) {
  EXPECT_EQ(Run("print(NotesSession().UserName)"), "CN=Test User/O=Tarvo\n");
  EXPECT_EQ(Run("NotesSession().GetDatabase('', 'names.nsf'); print('ok')"), "ok\n");
  EXPECT_EQ(Run("NotesSession().GetDatabase('srv', 'mail.nsf'); print('ok')"), "ok\n");
  // An empty server leaves the path as given, while 'srv' is put before it with "!!". The whole
  // list is compared, so this must stand before the failing calls below.
  EXPECT_EQ(fakenotes::Get().opened_paths,
            (std::vector<std::string>{"names.nsf", "srv!!mail.nsf"}));
  // With one argument the call is refused for its argument count, rather than taking the name as a
  // path on no server.
  EXPECT_NE(Run("NotesSession().GetDatabase('names.nsf')").find("status 16"), std::string::npos);
  EXPECT_NE(Run("NotesSession().GetDatabase('', 'none.nsf')").find("File does not exist"),
            std::string::npos);
  // A path of 300 characters fails with status 3; it is neither cut short nor reported as a
  // missing file.
  EXPECT_NE(Run("NotesSession().GetDatabase('', '" + std::string(300, 'p') + "')").find("status 3"),
            std::string::npos);
  fakenotes::Get().environment["Domain"] = "Tarvo";
  EXPECT_EQ(Run("print(NotesSession().GetEnvironmentString('Domain'))"), "Tarvo\n");
  // A variable that is not set raises an error, so a script can't mistake it for an empty value.
  EXPECT_NE(Run("NotesSession().GetEnvironmentString('Unset')").find("status 4"),
            std::string::npos);
}

TEST_F(NotesSessionTest, SwitchesTheIdFileOnce) {
  EXPECT_EQ(Run("var s = NotesSession(); s.SwitchToIDFile('a.id', 'pw'); "
                "s.SwitchToIDFile('a.id', 'pw'); print('ok')"),
            "ok\n");
  // Both calls name the same file, so the second one must not reach the library.
  EXPECT_EQ(Count("SECKFMSwitchToIDFile"), 1);
  const std::string failed = Run("NotesSession().SwitchToIDFile('bad.id', 'secret')");
  EXPECT_NE(failed.find("Wrong password"), std::string::npos);
  EXPECT_NE(failed.find("bad.id"), std::string::npos);  // the "FilePath" parameter
  // The error text names the file but must never carry the password.
  EXPECT_EQ(failed.find("secret"), std::string::npos);
  // The count of 2 is made up of the first a.id and the failed bad.id. This third switch adds
  // nothing, so the current file is remembered beyond one script run and a failed switch does not
  // replace it.
  EXPECT_EQ(Run("NotesSession().SwitchToIDFile('a.id', 'pw'); print('ok')"), "ok\n");
  EXPECT_EQ(Count("SECKFMSwitchToIDFile"), 2);  // the current file stayed a.id
}

TEST_F(NotesSessionTest, EvaluatesFormulas) {
  EXPECT_EQ(Run("print(NotesSession().Evaluate('@Now'))"), "@Now\n");
  EXPECT_EQ(Run("print('[' + NotesSession().Evaluate('@Short') + ']')"), "[]\n");
  EXPECT_NE(Run("NotesSession().Evaluate('@Bad')").find("EvalFormula"), std::string::npos);
  const std::string failed = Run("NotesSession().Evaluate('@Fail')");
  EXPECT_NE(failed.find("status 3"), std::string::npos);
  EXPECT_NE(failed.find("EvalFormula"), std::string::npos);
  // Four formulas were evaluated and two of them failed, yet three computations were stopped. A
  // failure therefore does not skip the stop once a computation has begun. The call without an
  // argument comes after this count.
  EXPECT_EQ(Count("NSFComputeStop"), 3);
  EXPECT_NE(Run("NotesSession().Evaluate()").find("status 16"), std::string::npos);
}

TEST_F(NotesSessionTest, DatabaseMembers) {
  // 4294967303 is 2^32 + 7. Only the low 32 bits of the number are used as the note id, which is
  // why note 7 is expected to be opened below.
  EXPECT_EQ(Run("var db = NotesSession().GetDatabase('', 'names.nsf');"
                "db.GetView('All'); db.GetDocumentByID(4294967303);"
                "db.GetDocumentByUNID('07060504030201000F0E0D0C0B0A0908'); db.CreateDocument();"
                "db.FTSearch('found'); db.FTSearch('nothing'); print('ok')"),
            "ok\n");
  const auto& calls = fakenotes::Get().calls;
  EXPECT_NE(std::find(calls.begin(), calls.end(), "NIFFindDesignNoteExt(All,8,-G40n^)"),
            calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "NSFNoteOpen(7,0)"), calls.end());
  // The view, documents and search results all depend on the database handle, so it is closed
  // once, when the last of them is gone, and not when the script variable is dropped.
  EXPECT_EQ(Count("NSFDbClose"), 1);
  EXPECT_EQ(calls.back().rfind("NSFDbClose(", 0), 0u);  // after every object made from it
  // The search without hits must be closed too, hence two closes for two searches.
  EXPECT_EQ(Count("FTCloseSearch"), 2);
  const std::string open = "var db = NotesSession().GetDatabase('', 'names.nsf');";
  // Four digits are not a whole id and give status 13. The next call has the full length but one
  // changed digit, so it is well formed, matches no note and gives status 3.
  EXPECT_NE(Run(open + "db.GetDocumentByUNID('0706')").find("status 13"), std::string::npos);
  EXPECT_NE(Run(open + "db.GetDocumentByUNID('17060504030201000F0E0D0C0B0A0908')").find("status 3"),
            std::string::npos);
  // An id scan that stops before its end must fail the search; a shortened result would look
  // complete to the script.
  fakenotes::Get().idscan_ends_early = true;
  EXPECT_NE(Run(open + "db.FTSearch('found')").find("status 3"), std::string::npos);
  // The failed calls above must have released their database as well.
  EXPECT_EQ(fakenotes::Get().open_dbs, 0);
}

TEST_F(NotesSessionTest, WithoutTheLibraryMembersFail) {
  fakenotes::Unregister();
  EXPECT_NE(Run("NotesSession().UserName").find("status 20"), std::string::npos);
  EXPECT_NE(Run("NotesSession().Evaluate('1')").find("nnotes.dll"), std::string::npos);
}

}  // namespace

namespace {

// Restricted callers reach no member, not even through objects opened
// before; nothing is loaded for them. Restricted system access alone keeps
// the library's folder from scripts and Notes files inside the allowed
// folders.
TEST_F(NotesSessionTest, RestrictedCallersReachNoMember) {
  harness_.env.restricted = 1;  // a Safe script or a restricted expression
  EXPECT_NE(Run("NotesSession()").find("status 21"), std::string::npos);
  harness_.env.restricted = 0;
  // The refusal comes before the library is initialised, not after it.
  EXPECT_EQ(Count("NotesInitExtended"), 0);
  // "RESTRICTED-SYS-ACCESS" (as for a tenant's application), switched on
  // by the script after it made its objects: they answer too.
  static bool bound = false;
  // The binding outlives one run of the test, so the static flag keeps a repeated run in the same
  // process from binding the name a second time.
  if (!bound) {
    ASSERT_EQ(BindGlobalFunction(
                  "TestRestrictApp", CodeAccessClass::kApplication,
                  [](uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
                    GlobalApplication()->restrictedFileAccess = true;
                    return 0;
                  }),
              0);
    bound = true;
  }
  // Each script makes s and db while still unrestricted, switches the restriction on and only then
  // evaluates the call. This shows that the check is made at every member call and not just when
  // the object is created.
  for (const char* call :
       {"NotesSession()", "s.UserName", "s.SetLotusDir('/tmp/lib')",
        "s.GetDatabase('', 'names.nsf')", "s.SwitchToIDFile('a.id', 'pw')", "s.Evaluate('1')",
        "s.GetEnvironmentString('Domain')", "s.CleanUp()", "db.GetView('All')"}) {
    SCOPED_TRACE(call);
    const std::string got =
        Run(std::string("var s = NotesSession(), db = s.GetDatabase('', 'names.nsf');"
                        " TestRestrictApp(); print(") +
            call + ")");
    // This must be reset before the next round, whose script starts with unrestricted calls of its
    // own.
    GlobalApplication()->restrictedFileAccess = false;
    EXPECT_EQ(got.rfind("!! status 21", 0), 0u) << got;
  }
  // Opening databases is left out of the sum because the scripts do that themselves before they
  // are restricted.
  EXPECT_EQ(Count("SECKFMUserInfo") + Count("SECKFMSwitchToIDFile") + Count("NSFFormulaCompile") +
                Count("OSGetEnvironmentString") + Count("NIFOpenCollection"),
            0);
  // Ending the API means that a later call would have to initialise it again, so an unchanged
  // count shows that the refusals below load nothing.
  EndNotesApi();
  const int before = Count("NotesInitExtended");

  SetRestrictedSysAccess(true);
  SetRestrictedFileAccess(true);
  AddAllowedDirectory(BmStr::FromText("/allowed"));
  // The folder is itself on the allowed list and is still refused: being allowed to read a folder
  // does not permit loading a library from it.
  EXPECT_NE(Run("NotesSession().SetLotusDir('/allowed')").find("status 21"), std::string::npos);
  EXPECT_NE(Run("NotesSession().GetDatabase('', '/elsewhere/names.nsf')").find("status 21"),
            std::string::npos);
  EXPECT_NE(Run("NotesSession().SwitchToIDFile('/elsewhere/a.id', 'pw')").find("status 21"),
            std::string::npos);
  EXPECT_EQ(Count("NotesInitExtended"), before);
  EXPECT_EQ(Count("SECKFMSwitchToIDFile"), 0);
  // These settings are not part of the fixture, so they are put back here or they would carry over
  // into later tests.
  SetRestrictedSysAccess(false);
  SetRestrictedFileAccess(false);
  ClearAllowedDirectories();
  EXPECT_EQ(Run("NotesSession().GetDatabase('srv', '/elsewhere/mail.nsf'); print('ok')")
                .find("status 21"),
            std::string::npos);
}

}  // namespace
