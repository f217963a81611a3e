// A web service's own OnCheckAuth (CallOnCheckAuth, RunLibraryOnCheckAuth).
#include "auth_fixture.h"
#include "platform/ntlm_acceptor.h"

namespace authtest {
namespace {

// Checks the login of a web service whose interface form may bring its own OnCheckAuth method.
// SetInterface loads such a form and points library_root at its top element, which the /lib path
// hands to CallOnCheckAuth, so it has to run before the request. The service's own method takes
// precedence over the application's, and without one the ordinary gate decides. The notes tell
// which of the two methods was asked.
class LibraryAuthTest : public AuthTest {
 protected:
  void TearDown() override {
    // The variable belongs to the whole process and would otherwise stay set for later tests.
    unsetenv("NTLM_USER_FILE");
    AuthTest::TearDown();
  }
  // The service's interface form with these children.
  void SetInterface(const std::string& children) {
    // The counter is shared with SetMethods and grows with each form, so a second interface in the
    // same test gets a URL of its own.
    const std::string file = "service" + std::to_string(form_count_++) + ".xmd";
    dir_.WriteFile(file, "<QARSO-FORM><service>" + children + "</service></QARSO-FORM>");
    XmForm* form = nullptr;
    ASSERT_OK(FetchFormByUrl(FileUrl(file), nullptr, &form));
    library_root = form->topElem;
  }
};

TEST_F(LibraryAuthTest, OwnMethodDecides) {
  SetMethods({{"OnCheckAuth", "note('app'); return 1;"}});
  SetInterface(
      "<METHOD NAME=\"OnCheckAuth\" EXPR=\"note(AuthType + ' ' + Login); "
      "if (Password == 'pw') return 'x-db-obj://data/user/0x0000000000000009.xml';\"/>");
  Start();
  ScopedLogCapture log;
  EXPECT_EQ(Get("/lib").rfind("HTTP/1.1 401", 0), 0u);
  std::string passed = Get("/lib", "-u bob:pw");
  // No user id and no session: the library's login holds for this request.
  EXPECT_EQ(BodyOf(passed),
            "status=0 login=bob id=0 obj=x-db-obj://data/user/0x0000000000000009.xml object=0");
  EXPECT_EQ(HeaderOf(passed, "Set-Cookie"), "");
  std::string refused = Get("/lib", "-u bob:wrong");
  EXPECT_EQ(refused.rfind("HTTP/1.1 401", 0), 0u) << refused;
  EXPECT_NE(refused.find("\r\nX-Auth-Msg: "), std::string::npos);
  // One pause for two 401 answers: only the wrong password costs time, not the request without
  // credentials.
  EXPECT_EQ(slept_ms, 2000u);
  // No "app" among the notes: the application's method is not asked, even after the service's own
  // method refused.
  EXPECT_EQ(NoteProbe::Notes(), (std::vector<std::string>{"basic bob", "basic bob"}));
  EXPECT_TRUE(log.TextsOf("auth").empty());
}

TEST_F(LibraryAuthTest, InterfaceWithoutOwnMethodUsesTheGate) {
  SetMethods({{"OnCheckAuth", "note('app'); return 1;"}});
  // An element named OnCheckAuth that is not a METHOD makes the check fail with status 3; it does
  // not fall back to the gate.
  SetInterface("<OnCheckAuth/>");
  Start();
  EXPECT_EQ(BodyOf(Get("/lib", "-u bob:pw")).rfind("status=3", 0), 0u);
  SetInterface("<other/>");
  EXPECT_EQ(BodyOf(Get("/lib", "-u bob:pw")).rfind("status=0 login=bob id=1", 0), 0u);
  // The single note belongs to the second interface, so the failed check never reached the
  // application.
  EXPECT_EQ(NoteProbe::Notes(), std::vector<std::string>{"app"});
}

TEST_F(LibraryAuthTest, NtlmModeTakesOnlyACompletedNtlmLogin) {
  if (platform::GssapiNtlmAcceptor() == nullptr) GTEST_SKIP() << "gss-ntlmssp is not installed";
  // Each line of the user file holds domain, user and password, separated by colons.
  setenv("NTLM_USER_FILE", dir_.WriteFile("users", "TESTDOM:alice:secret\n").c_str(), 1);
  SetMethods({});
  SetInterface(
      "<METHOD NAME=\"OnCheckAuth\" EXPR=\"note(AuthType + ' ' + Login); return "
      "'x-app://app/u.xml';\"/>");
  // With Basic switched off, correct-looking Basic credentials get a 401 that offers NTLM alone.
  app_->ldsNtlmAuth = true;
  app_->ldsBasicAuth = false;
  Start();
  std::string basic = Get("/lib", "-u bob:pw");
  EXPECT_EQ(basic.rfind("HTTP/1.1 401", 0), 0u) << basic;
  EXPECT_EQ(HeaderOf(basic, "WWW-Authenticate"), "NTLM");
  std::string ntlm = Get("/lib", "--ntlm -u alice:secret");
  // The NTLM handshake takes several answers and curl prints the headers of each, so the text is
  // searched for anywhere in the output.
  EXPECT_NE(ntlm.find("status=0 login=alice id=0 obj=x-app://app/u.xml"), std::string::npos)
      << ntlm;
  // The method ran once, for the completed login; neither the Basic attempt nor the handshake
  // steps reached it.
  EXPECT_EQ(NoteProbe::Notes(), std::vector<std::string>{"ntlm alice"});
}

}  // namespace
}  // namespace authtest
