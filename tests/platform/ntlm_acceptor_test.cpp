// The NTLM acceptors. The GSSAPI one answers real NTLMSSP messages here;
// whole logins with curl run in the request tests.
#include "platform/ntlm_acceptor.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::NtlmExchange;
using platform::NtlmResult;

// A negotiate message with the version field, and curl's 32-byte form.
const std::string kNegotiate(
    "NTLMSSP\0\1\0\0\0\x07\x82\x08\xa2\0\0\0\0\x28\0\0\0\0\0\0\0\x28\0\0\0"
    "\x06\x01\xb1\x1d\0\0\0\x0f",
    40);
const std::string kShortNegotiate("NTLMSSP\0\1\0\0\0\x06\x82\x08\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0",
                                  32);

TEST(NtlmAcceptorTest, DisabledAcceptorFailsEveryMessage) {
  platform::NtlmAcceptor& disabled = platform::DisabledNtlmAcceptor();
  NtlmExchange* exchange = reinterpret_cast<NtlmExchange*>(1);
  std::string challenge;
  EXPECT_EQ(disabled.Negotiate(kNegotiate, &exchange, &challenge), NtlmResult::kFailed);
  EXPECT_EQ(exchange, nullptr);
  std::string user;
  EXPECT_EQ(disabled.Authenticate(nullptr, "NTLMSSP", &user), NtlmResult::kFailed);

  platform::SetNtlmAcceptor(&disabled);
  EXPECT_EQ(&platform::GetNtlmAcceptor(), &disabled);
  platform::SetNtlmAcceptor(nullptr);
  // The automatic choice: the GSSAPI acceptor wherever it loads.
  platform::NtlmAcceptor* gssapi = platform::GssapiNtlmAcceptor();
  EXPECT_EQ(&platform::GetNtlmAcceptor(), gssapi != nullptr ? gssapi : &disabled);
}

TEST(NtlmAcceptorTest, GssapiAcceptorChallengesNegotiateMessages) {
  platform::NtlmAcceptor* acceptor = platform::GssapiNtlmAcceptor();
  if (acceptor == nullptr) GTEST_SKIP() << "gss-ntlmssp is not installed";
  for (const std::string& negotiate : {kNegotiate, kShortNegotiate}) {
    SCOPED_TRACE(negotiate.size());
    NtlmExchange* exchange = nullptr;
    std::string challenge;
    ASSERT_EQ(acceptor->Negotiate(negotiate, &exchange, &challenge), NtlmResult::kOk);
    ASSERT_NE(exchange, nullptr);
    EXPECT_EQ(challenge.substr(0, 12), std::string("NTLMSSP\0\2\0\0\0", 12));
    // A message the mechanism cannot read ends the exchange with a failure.
    std::string user;
    EXPECT_EQ(acceptor->Authenticate(exchange, std::string("NTLMSSP\0\3\0\0\0", 12), &user),
              NtlmResult::kFailed);
    EXPECT_TRUE(user.empty());
  }
  NtlmExchange* exchange = nullptr;
  std::string challenge;
  EXPECT_EQ(acceptor->Negotiate("not a message", &exchange, &challenge), NtlmResult::kFailed);
  EXPECT_EQ(exchange, nullptr);
  acceptor->Release(nullptr);
}

}  // namespace

// gss-ntlmssp keeps OpenSSL objects and a few blocks of its own for the
// life of the process; they are the mechanism's, not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:gssntlmssp.so\nleak:libcrypto.so\n";
}
