/*
 * Selects the process's acceptor: one set explicitly wins, otherwise GSSAPI is probed once and the
 * disabled acceptor fills in when it is absent.
 */
#include "platform/ntlm_acceptor.h"

#include <atomic>
#include <mutex>

namespace platform {
namespace {

class DisabledAcceptor final : public NtlmAcceptor {
 public:
  NtlmResult Negotiate(const std::string&, NtlmExchange** exchange, std::string*) override {
    *exchange = nullptr;
    return NtlmResult::kFailed;
  }
  NtlmResult Authenticate(NtlmExchange*, const std::string&, std::string*) override {
    return NtlmResult::kFailed;
  }
  void Release(NtlmExchange*) override {}
};

// Not owned: a chosen acceptor must outlive its use here.
std::atomic<NtlmAcceptor*> chosen{nullptr};

}  // namespace

NtlmAcceptor& DisabledNtlmAcceptor() {
  static DisabledAcceptor acceptor;
  return acceptor;
}

NtlmAcceptor& GetNtlmAcceptor() {
  // Loaded on each call, so setting null later falls back to the cached automatic choice.
  if (NtlmAcceptor* acceptor = chosen.load()) return *acceptor;
  static std::once_flag once;
  static NtlmAcceptor* automatic = nullptr;
  std::call_once(once, [] {
    automatic = GssapiNtlmAcceptor();
    if (automatic == nullptr) automatic = &DisabledNtlmAcceptor();
  });
  return *automatic;
}

void SetNtlmAcceptor(NtlmAcceptor* acceptor) { chosen.store(acceptor); }

}  // namespace platform
