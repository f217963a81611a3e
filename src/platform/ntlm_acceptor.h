// The server side of an NTLM login: accepts a client's negotiate message
// with a challenge and its authenticate message with the user's name.
//
// Stands in for the system's security support interface (package "NTLM",
// inbound). Two implementations: one over GSSAPI with the gss-ntlmssp
// mechanism, which takes raw NTLMSSP tokens and checks passwords against
// the file named by NTLM_USER_FILE ("DOMAIN:user:password" lines); and a
// disabled one that fails every token with 3. The GSSAPI one is chosen on
// first use when libgssapi_krb5 loads and knows the NTLMSSP mechanism.
//
// Not done here: a domain controller, Kerberos, SPNEGO framing. Tokens are
// the decoded NTLMSSP messages themselves.
//
// Threads: the acceptor is shared and stateless; one exchange (its
// NtlmExchange) belongs to one connection's thread.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// One half-done exchange: the credentials and the context between the
// negotiate and the authenticate message. Owned by the caller, released
// through the acceptor that made it.
struct NtlmExchange;

enum class NtlmResult {
  kOk,
  kLogonDenied,  // a wrong user or password: no error, just no login
  kFailed,
};

class NtlmAcceptor {
 public:
  virtual ~NtlmAcceptor() = default;
  // A negotiate message: kOk with a new *exchange and the challenge
  // message in *challenge; otherwise nothing is held.
  virtual NtlmResult Negotiate(const std::string& token, NtlmExchange** exchange,
                               std::string* challenge) = 0;
  // An authenticate message for the exchange: kOk with the user's name in
  // UTF-8. The exchange is released whatever the result.
  virtual NtlmResult Authenticate(NtlmExchange* exchange, const std::string& token,
                                  std::string* user) = 0;
  // Releases an exchange that will not be completed (null is allowed).
  virtual void Release(NtlmExchange* exchange) = 0;
};

// The process's acceptor (chosen on first use; never null).
NtlmAcceptor& GetNtlmAcceptor();
// Tests choose one; null restores the automatic choice.
void SetNtlmAcceptor(NtlmAcceptor* acceptor);
// The acceptor that answers every token with kFailed.
NtlmAcceptor& DisabledNtlmAcceptor();
// The GSSAPI acceptor, or null when the library or the mechanism is absent.
NtlmAcceptor* GssapiNtlmAcceptor();

}  // namespace platform
