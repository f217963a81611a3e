// The NTLM exchange of a connection: token checks on a transaction, and
// curl --ntlm against the GSSAPI acceptor (gss-ntlmssp) with a user file.
#include <stdlib.h>

#include "auth_fixture.h"
#include "base/base64.h"
#include "platform/ntlm_acceptor.h"

namespace authtest {
namespace {

std::string Base64(const std::string& bytes) {
  return Text(EncodeBase64(bytes.data(), bytes.size()));
}

// A negotiate message with the optional version field.
const std::string kNegotiate(
    "NTLMSSP\0\1\0\0\0\x07\x82\x08\xa2\0\0\0\0\x28\0\0\0\0\0\0\0\x28\0\0\0"
    "\x06\x01\xb1\x1d\0\0\0\x0f",
    40);

class NtlmTest : public AuthTest {
 protected:
  void SetUp() override {
    AuthTest::SetUp();
    users_ = dir_.WriteFile("ntlm_users", "TESTDOM:alice:secret\n");
    setenv("NTLM_USER_FILE", users_.c_str(), 1);
  }
  void TearDown() override {
    platform::SetNtlmAcceptor(nullptr);
    unsetenv("NTLM_USER_FILE");
    AuthTest::TearDown();
  }
  static int Accept(KvTrans* trans, const std::string& token) {
    BmStr bytes;
    EXPECT_EQ(bytes.AssignBytes(token.data(), token.size()), 0);
    return trans->AcceptNtlmToken(bytes);
  }
  std::string users_;
};

TEST_F(NtlmTest, TokenChecks) {
  platform::SetNtlmAcceptor(&platform::DisabledNtlmAcceptor());
  struct Case {
    std::string token;
    int status;
    const char* message;
  } cases[] = {
      {std::string("NTLMSSX\0\1\0\0\0", 12), 8, "Invalid NTLM Authorization header"},
      {std::string("NTLMSS"), 7, ""},
      {std::string("NTLMSSP\0\1\0", 10), 7, ""},
      {std::string("NTLMSSP\0\2\0\0\0", 12), 3, ""},  // a challenge is no client message
      {std::string("NTLMSSP\0\3\0\0\0", 12), 3, ""},  // no exchange held
      {kNegotiate, 3, ""},                            // the disabled acceptor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    KvTrans* trans = new KvTrans();
    EXPECT_EQ(Accept(trans, c.token), c.status);
    if (*c.message != 0) {
      EXPECT_EQ(LastError(), c.message);
    }
    EXPECT_EQ(trans->ntlmState, 0);
    trans->Release();
  }
}

TEST_F(NtlmTest, CurlLogsInForTheConnection) {
  if (platform::GssapiNtlmAcceptor() == nullptr) GTEST_SKIP() << "gss-ntlmssp is not installed";
  SetMethods({{"OnCheckAuth", "note(Login + ' ' + AuthType + ' ' + Password); return 3;"}});
  Start("USE-KEEP-ALIVE: 1");
  const std::string first = server_->Url("/gate");
  const std::string second = server_->Url("/gate?again");
  std::string out = server_->Curl("-H 'Connection: keep-alive' --ntlm -u alice:secret " +
                                  ShellQuote(first) + " " + ShellQuote(second));
  EXPECT_EQ(out, "status=0 login=alice id=3 obj= object=0status=0 login=alice id=3 obj= object=0");
  EXPECT_EQ(NoteProbe::Notes(), (std::vector<std::string>{"alice ntlm ", "alice ntlm "}));
}

// A login stays bound to its proof: Basic credentials on a connection that
// completed an NTLM login end it, so name, password and type all come from
// Basic, and a check that trusts NTLM logins is not fooled.
TEST_F(NtlmTest, BasicAfterNtlmEndsTheNtlmLogin) {
  if (platform::GssapiNtlmAcceptor() == nullptr) GTEST_SKIP() << "gss-ntlmssp is not installed";
  SetMethods({{"OnCheckAuth", "note(Login + ' ' + AuthType + ' ' + Password); return 3;"}});
  Start("USE-KEEP-ALIVE: 1");
  const std::string basic = Text(EncodeBase64("admin:wrong", 11));
  std::string out = server_->Curl(
      "-H 'Connection: keep-alive' --ntlm -u 'TESTDOM\\alice:secret' " +
      ShellQuote(server_->Url("/gate")) + " --next -H 'Connection: keep-alive' --ntlm -u " +
      "'TESTDOM\\alice:secret' -H " + ShellQuote("Authorization: Basic " + basic) + " " +
      ShellQuote(server_->Url("/gate?again")));
  EXPECT_EQ(NoteProbe::Notes(),
            (std::vector<std::string>{"TESTDOM\\alice ntlm ", "admin basic wrong"}))
      << out;
}

TEST_F(NtlmTest, WrongPasswordIsRefused) {
  if (platform::GssapiNtlmAcceptor() == nullptr) GTEST_SKIP() << "gss-ntlmssp is not installed";
  SetMethods({{"OnCheckAuth", "note(Login); return 3;"}});
  Start();
  std::string reply = Get("/gate", "--ntlm -u alice:wrong");
  EXPECT_NE(reply.find("HTTP/1.1 401 Authorization required"), std::string::npos) << reply;
  EXPECT_TRUE(NoteProbe::Notes().empty());
}

TEST_F(NtlmTest, ExchangeBelongsToItsConnection) {
  if (platform::GssapiNtlmAcceptor() == nullptr) GTEST_SKIP() << "gss-ntlmssp is not installed";
  SetMethods({{"OnCheckAuth", "return 3;"}});
  Start();
  std::string challenge = server_->Raw("GET /gate HTTP/1.1\r\nHost: localhost\r\nAuthorization: NTLM " +
                                       Base64(kNegotiate) + "\r\n\r\n");
  EXPECT_EQ(challenge.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << challenge;
  EXPECT_EQ(HeaderOf(challenge, "WWW-Authenticate").rfind("NTLM TlRMTVNTUAACAAAA", 0), 0u);
  EXPECT_EQ(challenge.substr(challenge.size() - 6), "<open>");
  // An authenticate message on another connection finds no exchange.
  std::string other = server_->Raw(
      "GET /gate HTTP/1.1\r\nHost: localhost\r\nAuthorization: NTLM " +
      Base64(std::string("NTLMSSP\0\3\0\0\0", 12)) + "\r\n\r\n");
  EXPECT_EQ(other.find("status="), std::string::npos) << other;
}

}  // namespace
}  // namespace authtest

// gss-ntlmssp keeps OpenSSL objects and a few blocks of its own for the
// life of the process; they are the mechanism's, not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:gssntlmssp.so\nleak:libcrypto.so\n";
}
