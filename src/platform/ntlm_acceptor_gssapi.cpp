// The NTLM acceptor over GSSAPI (MIT libgssapi_krb5 with the gss-ntlmssp
// mechanism). The library is loaded at run time so that the program starts
// without it; MIT's mechanism glue recognises raw NTLMSSP tokens by their
// signature, so no SPNEGO framing is needed.
#include <dlfcn.h>
#include <gssapi/gssapi.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "platform/ntlm_acceptor.h"

namespace platform {

struct NtlmExchange {
  gss_cred_id_t credentials = GSS_C_NO_CREDENTIAL;
  gss_ctx_id_t context = GSS_C_NO_CONTEXT;
};

namespace {

constexpr size_t kShortNegotiateSize = 32;

// 1.3.6.1.4.1.311.2.2.10
gss_OID_desc ntlmssp_oid = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};

struct GssApi {
  decltype(&gss_acquire_cred) acquire_cred;
  decltype(&gss_accept_sec_context) accept_sec_context;
  decltype(&gss_inquire_context) inquire_context;
  decltype(&gss_display_name) display_name;
  decltype(&gss_release_name) release_name;
  decltype(&gss_release_buffer) release_buffer;
  decltype(&gss_delete_sec_context) delete_sec_context;
  decltype(&gss_release_cred) release_cred;
  decltype(&gss_indicate_mechs) indicate_mechs;
  decltype(&gss_test_oid_set_member) test_oid_set_member;
  decltype(&gss_release_oid_set) release_oid_set;
};

template <typename Fn>
bool BindGss(void* library, const char* name, Fn* out) {
  *out = reinterpret_cast<Fn>(dlsym(library, name));
  return *out != nullptr;
}

// The loaded functions, or null when the library or the mechanism is not
// there.
const GssApi* LoadGssApi() {
  static GssApi api;
  static bool loaded = false;
  static std::once_flag once;
  std::call_once(once, [] {
    void* library = dlopen("libgssapi_krb5.so.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    bool ok = BindGss(library, "gss_acquire_cred", &api.acquire_cred) &&
              BindGss(library, "gss_accept_sec_context", &api.accept_sec_context) &&
              BindGss(library, "gss_inquire_context", &api.inquire_context) &&
              BindGss(library, "gss_display_name", &api.display_name) &&
              BindGss(library, "gss_release_name", &api.release_name) &&
              BindGss(library, "gss_release_buffer", &api.release_buffer) &&
              BindGss(library, "gss_delete_sec_context", &api.delete_sec_context) &&
              BindGss(library, "gss_release_cred", &api.release_cred) &&
              BindGss(library, "gss_indicate_mechs", &api.indicate_mechs) &&
              BindGss(library, "gss_test_oid_set_member", &api.test_oid_set_member) &&
              BindGss(library, "gss_release_oid_set", &api.release_oid_set);
    if (!ok) return;
    OM_uint32 minor = 0;
    gss_OID_set mechs = GSS_C_NO_OID_SET;
    if (api.indicate_mechs(&minor, &mechs) != GSS_S_COMPLETE) return;
    int present = 0;
    (void)api.test_oid_set_member(&minor, &ntlmssp_oid, mechs, &present);
    api.release_oid_set(&minor, &mechs);
    loaded = present != 0;
  });
  return loaded ? &api : nullptr;
}

uint32_t ReadLe32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}
void WriteLe32(std::string* bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
}

// gss-ntlmssp expects the version field of an authenticate message whose
// flags announce one; clients that announce it without sending it (curl)
// have their payload begin right after the 64-byte header. Such a message
// gets the field as zeros, the payload moved up by its 8 bytes.
std::string WithVersionField(const std::string& token) {
  constexpr size_t kHeader = 64;
  constexpr uint32_t kNegotiateVersion = 0x02000000;
  constexpr size_t kFieldsAt = 12;  // six length/offset fields of 8 bytes
  if (token.size() < kHeader || (ReadLe32(token, 60) & kNegotiateVersion) == 0) return token;
  uint32_t lowest = UINT32_MAX;
  for (size_t field = kFieldsAt; field < kFieldsAt + 6 * 8; field += 8) {
    bool empty = token[field] == 0 && token[field + 1] == 0;
    if (!empty) lowest = std::min(lowest, ReadLe32(token, field + 4));
  }
  if (lowest != kHeader) return token;
  std::string moved = token.substr(0, kHeader) + std::string(8, '\0') + token.substr(kHeader);
  for (size_t field = kFieldsAt; field < kFieldsAt + 6 * 8; field += 8) {
    WriteLe32(&moved, field + 4, ReadLe32(moved, field + 4) + 8);
  }
  return moved;
}

// gss-ntlmssp answers an unknown user or a wrong password with a plain
// failure (its minor codes reach us renumbered by the mechanism glue);
// a malformed message or a lost context has routine errors of its own.
bool IsRefusal(OM_uint32 major) {
  OM_uint32 routine = GSS_ROUTINE_ERROR(major);
  return routine == GSS_S_FAILURE || routine == GSS_S_DEFECTIVE_CREDENTIAL ||
         routine == GSS_S_NO_CRED || routine == GSS_S_BAD_MIC;
}

class GssapiAcceptor final : public NtlmAcceptor {
 public:
  explicit GssapiAcceptor(const GssApi* api) : api_(api) {}

  NtlmResult Negotiate(const std::string& token, NtlmExchange** exchange,
                       std::string* challenge) override {
    *exchange = nullptr;
    auto* held = new NtlmExchange;
    OM_uint32 minor = 0;
    gss_OID_set_desc mechs = {1, &ntlmssp_oid};
    if (api_->acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_ACCEPT,
                           &held->credentials, nullptr, nullptr) != GSS_S_COMPLETE) {
      delete held;
      return NtlmResult::kFailed;
    }
    // gss-ntlmssp reads the optional version field of a negotiate message
    // whether or not it was sent; the 32-byte form without it (curl sends
    // it) gets the field as zeros, which the mechanism ignores.
    std::string message = token;
    if (message.size() == kShortNegotiateSize) message.append(8, '\0');
    gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
    OM_uint32 major = Accept(held, message, &output);
    if (major != GSS_S_CONTINUE_NEEDED) {
      api_->release_buffer(&minor, &output);
      Release(held);
      return NtlmResult::kFailed;
    }
    challenge->assign(static_cast<const char*>(output.value), output.length);
    api_->release_buffer(&minor, &output);
    *exchange = held;
    return NtlmResult::kOk;
  }

  NtlmResult Authenticate(NtlmExchange* exchange, const std::string& token,
                          std::string* user) override {
    if (exchange == nullptr) return NtlmResult::kFailed;
    OM_uint32 minor = 0;
    gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
    OM_uint32 major = Accept(exchange, WithVersionField(token), &output);
    api_->release_buffer(&minor, &output);
    NtlmResult result = NtlmResult::kFailed;
    if (major == GSS_S_COMPLETE) {
      result = UserName(exchange, user) ? NtlmResult::kOk : NtlmResult::kFailed;
    } else if (IsRefusal(major)) {
      result = NtlmResult::kLogonDenied;
    }
    Release(exchange);
    return result;
  }

  void Release(NtlmExchange* exchange) override {
    if (exchange == nullptr) return;
    OM_uint32 minor = 0;
    if (exchange->context != GSS_C_NO_CONTEXT) {
      api_->delete_sec_context(&minor, &exchange->context, GSS_C_NO_BUFFER);
    }
    if (exchange->credentials != GSS_C_NO_CREDENTIAL) {
      api_->release_cred(&minor, &exchange->credentials);
    }
    delete exchange;
  }

 private:
  OM_uint32 Accept(NtlmExchange* exchange, const std::string& token, gss_buffer_desc* output) {
    OM_uint32 minor = 0;
    gss_buffer_desc input = {token.size(), const_cast<char*>(token.data())};
    return api_->accept_sec_context(&minor, &exchange->context, exchange->credentials, &input,
                                    GSS_C_NO_CHANNEL_BINDINGS, nullptr, nullptr, output, nullptr,
                                    nullptr, nullptr);
  }

  bool UserName(NtlmExchange* exchange, std::string* user) {
    OM_uint32 minor = 0;
    gss_name_t source = GSS_C_NO_NAME;
    if (api_->inquire_context(&minor, exchange->context, &source, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr) != GSS_S_COMPLETE) {
      return false;
    }
    gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
    bool ok = api_->display_name(&minor, source, &text, nullptr) == GSS_S_COMPLETE;
    if (ok) {
      // The mechanism counts the name's terminating zero.
      size_t length = text.length;
      while (length > 0 && static_cast<const char*>(text.value)[length - 1] == '\0') --length;
      user->assign(static_cast<const char*>(text.value), length);
    }
    api_->release_buffer(&minor, &text);
    api_->release_name(&minor, &source);
    return ok;
  }

  const GssApi* api_;
};

}  // namespace

NtlmAcceptor* GssapiNtlmAcceptor() {
  const GssApi* api = LoadGssApi();
  if (api == nullptr) return nullptr;
  static GssapiAcceptor acceptor(api);
  return &acceptor;
}

}  // namespace platform
