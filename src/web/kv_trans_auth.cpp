// The gates protocol handlers pass before they serve: who the caller is
// (Basic, NTLM, the external provider or the session's cached login) and
// whether the application lets them read or write. The application's own
// decisions come through the hooks of web_hooks.h and web_auth_hooks.h.
#include <time.h>

#include <cstring>

#include "app/app_setting_values.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/base64.h"
#include "base/charset.h"
#include "base/raise_error.h"
#include "base/t_null_file.h"
#include "host/bm_thread.h"
#include "platform/ntlm_acceptor.h"
#include "web/kv_trans.h"
#include "web/web_auth_hooks.h"
#include "web/web_hooks.h"
#include "web/web_settings.h"

namespace {

constexpr uint64_t kCodePageUtf8 = 65001;
constexpr uint32_t kNtlmNegotiate = 1;
constexpr uint32_t kNtlmAuthenticate = 3;

// Folders of the server's own data and logs, never served to a client.
constexpr const char* kClosedHosts[] = {"data_bnm", "qarso_data", "Logs"};

// The lengths are compared first, so a mere prefix does not match: "LOGS" equals "Logs", "Logs2"
// does not.
bool EqualsNoCase(const BmStr& text, const char* word) {
  return text.length == strlen(word) && strncasecmp(text.Text(), word, text.length) == 0;
}

}  // namespace

// Takes its own reference to the new object before it drops the old one, so an object kept alive
// only through the old one survives the swap. Null just empties the cache entry.
void SessionLoginCache::SetObject(BmObject* new_object) {
  if (new_object == object) return;
  if (new_object != nullptr) new_object->AddRef();
  if (object != nullptr) object->Release();
  object = new_object;
}

// One table for the whole process, built at the first call. It is handed out without a lock, so
// hooks have to be set before other threads read them.
WebAuthHooks& GetWebAuthHooks() {
  static WebAuthHooks hooks;
  return hooks;
}

int64_t AuthNowSeconds() {
  if (auto now = GetWebAuthHooks().now_seconds) return now();
  return static_cast<int64_t>(time(nullptr));
}

// May return before the time has passed: when the transaction holds its answer instead, the delay
// falls on the answer and the caller runs on at once. Only without a transaction, or when its
// connection cannot hold the answer, does the thread itself wait.
void AuthSleepMs(uint64_t ms) {
  if (auto sleep = GetWebAuthHooks().sleep_ms) return sleep(ms);
  // A plain connection's answer waits among the pool's connections rather
  // than with its thread.
  KvTrans* trans = GetCurrentKvTrans();
  if (trans != nullptr && trans->HoldAnswerFor(ms)) return;
  SleepUnlessStopped(ms);
}

AuthSwitches CurrentAuthSwitches() {
  AuthSwitches out;
  XmApplication* app = GetCurrentApplication();
  if (app != nullptr) {
    out.noAuth = IsSettingOn(app->settings, "NO-AUTH");
    out.ldsNtlmAuth = app->ldsNtlmAuth;
    out.ldsBasicAuth = app->ldsBasicAuth;
  }
  out.prohibitSavePassword = ReadBoolSetting("LDS-PROHIBIT-SAVE-PASSWORD", false);
  return out;
}

int KvTrans::CheckAuth() {
  // A login already restored for this request passes without being checked again.
  if (!authObjectUrl.scheme.IsEmpty() || isLdsAdminAuth) return 0;
  if (authObject != nullptr) {
    authObject->Release();
    authObject = nullptr;
  }
  const AuthSwitches switches = CurrentAuthSwitches();
  if (switches.noAuth) return 0;
  if (switches.prohibitSavePassword) SetRespHeader("X-Prohibit-Save-Password", "1");
  // Status 0 does not mean that a login was found, so the two fields are tested again below.
  if (int status = RestoreSessionAuth()) return status;
  if (!authObjectUrl.scheme.IsEmpty() || isLdsAdminAuth) return 0;
  if (GetWebSettings().externalAuth) {
    auto provider = GetWebAuthHooks().provider_process_auth;
    if (provider == nullptr) return 3;
    // The provider's success also ends as 2: its own answer stands and the caller must not serve.
    if (int status = provider(this)) return status;
    return 2;
  }
  // In state 1 the challenge is out but the client has not proved itself, so a login name left in
  // authLogin does not count while NTLM is on.
  if (authLogin.IsEmpty() || (switches.ldsNtlmAuth && ntlmState == 1)) {
    int status = SendAuthRequired(switches.ldsBasicAuth, switches.ldsNtlmAuth);
    return status != 0 ? status : 2;
  }
  return ProcessAuth();
}

int KvTrans::ProcessAuth() {
  auto process = GetWebAppHooks().process_auth;
  // A missing hook is a failure here, never an acceptance, unlike the access checks below, which
  // allow when their hook is not set.
  if (process == nullptr) return RaiseError("No OnCheckAuth() method defined");
  return process(this);
}

int KvTrans::RestoreSessionAuth() {
  // Seconds, with 0 turning the cache off. With a timeout of 600, a login made at 1000 is still
  // restored at 1600 and no longer at 1601.
  const int64_t timeout = GetWebSettings().authCacheTimeout;
  if (timeout == 0) return 0;
  auto find = GetWebAuthHooks().find_session_login;
  if (find == nullptr) return 0;
  SessionLoginRef ref;
  if (int status = find(this, &ref)) return status;
  if (ref.cache == nullptr) return 0;
  // Held until the return because cache refers into the shared entry. The thread's lock is taken
  // inside it, so code that needs both must keep this order.
  std::lock_guard<std::recursive_mutex> guard(*ref.lock);
  const SessionLoginCache& cache = *ref.cache;
  // Restoring does not renew the login: it ends timeout seconds after the
  // last accepted OnCheckAuth of the session.
  if (cache.loginTime == 0 || cache.loginTime < AuthNowSeconds() - timeout) return 0;
  {
    std::lock_guard<std::recursive_mutex> status_page(lock());  // it reads authLogin
    authLogin = cache.login;
  }
  authPassword = cache.password;
  isLdsAdminAuth = cache.isLdsAdminAuth;
  authObjectUrl = cache.objectUrl;
  authUserId = cache.userId;
  // The transaction takes its own reference before the old object goes, which also covers the case
  // that both are the same object.
  if (cache.object != nullptr) cache.object->AddRef();
  if (authObject != nullptr) authObject->Release();
  authObject = cache.object;
  return 0;
}

// Handles both client messages of the handshake, and 0 alone does not tell them apart: ntlmState
// is 1 after a challenge was sent, 2 after an accepted logon and 0 after a denied one.
int KvTrans::AcceptNtlmToken(const BmStr& token) {
  constexpr char kSignature[] = "NTLMSSP";  // with its terminating zero
  if (token.length < sizeof kSignature) return 7;
  if (memcmp(token.Text(), kSignature, sizeof kSignature) != 0) {
    return RaiseError("Invalid NTLM Authorization header");
  }
  if (token.length < 12) return 7;
  const auto* bytes = reinterpret_cast<const uint8_t*>(token.Text());
  // The type is little-endian at offset 8: bytes 03 00 00 00 give 3. The last byte is widened to
  // unsigned first, since a shift by 24 could reach the sign bit of an int.
  const uint32_t type = bytes[8] | bytes[9] << 8 | bytes[10] << 16 | uint32_t{bytes[11]} << 24;
  if (type == kNtlmNegotiate) {
    if (int status = SendNtlmChallenge(token)) return status;
    ntlmState = 1;
    return 0;
  }
  // The second message is only good on the connection that still holds the exchange of the first.
  if (type != kNtlmAuthenticate || ntlmExchange == nullptr) return 3;
  platform::NtlmExchange* exchange = ntlmExchange;
  ntlmExchange = nullptr;  // the acceptor releases it whatever the result
  std::string user;
  platform::NtlmResult result = platform::GetNtlmAcceptor().Authenticate(
      exchange, std::string(token.Text(), token.length), &user);
  if (result == platform::NtlmResult::kFailed) return 3;
  // Stays empty for a denied logon and then overwrites any earlier name, so CheckAuth asks for
  // credentials again.
  BmStr login;
  if (result == platform::NtlmResult::kOk) {
    BmStr utf8;
    if (int status = utf8.AssignBytes(user.data(), user.size())) return status;
    DecodeCharsetStr(&login, kCodePageUtf8, utf8);
  }
  {
    std::lock_guard<std::recursive_mutex> status_page(lock());
    authLogin = login;
  }
  // A denied logon is no error: the request goes on without a login.
  ntlmState = result == platform::NtlmResult::kOk ? 2 : 0;
  return 0;
}

int KvTrans::SendNtlmChallenge(const BmStr& token) {
  if (bodyStream != nullptr) {
    // The body is read to its end and dropped, since this request gets only the challenge and the
    // client's next message follows on the same connection.
    if (int status = bodyStream->ReadAllTo(GetNullFile())) return status;
  }
  // A client may start over before finishing; the earlier exchange is released before the pointer
  // is replaced.
  ReleaseNtlmExchange();
  std::string challenge;
  platform::NtlmExchange* exchange = nullptr;
  if (platform::GetNtlmAcceptor().Negotiate(std::string(token.Text(), token.length), &exchange,
                                            &challenge) != platform::NtlmResult::kOk) {
    return 3;
  }
  // The exchange needs this connection for its second message, so the
  // head must say the connection stays whatever the client asked for.
  clientKeepAlive = true;
  keepAlive = true;
  respStatus = 401;
  respStatusText = BmStr::FromText("Unauthorized");
  BmStr value = StrConcatText("NTLM ", EncodeBase64(challenge.data(), challenge.size()));
  SetRespHeader("WWW-Authenticate", value.Text());
  // An explicit zero length tells the client where the answer ends while the connection stays
  // open.
  hasContentLength = true;
  respContentLength = 0;
  int status = WriteRespHeaders(false);
  // Stored even when the head could not be written, so that ReleaseNtlmExchange still finds and
  // releases it.
  ntlmExchange = exchange;
  return status;
}

void KvTrans::ReleaseNtlmExchange() {
  if (ntlmExchange == nullptr) return;
  platform::GetNtlmAcceptor().Release(ntlmExchange);
  ntlmExchange = nullptr;
}

int KvTrans::CheckUrlReadAccess(const BmUrl& target) {
  // The closed folders are refused before the hook is asked, so an application cannot open them.
  for (const char* host : kClosedHosts) {
    if (EqualsNoCase(target.host, host)) return RaiseError("Url is not allowed");
  }
  auto check = GetWebAppHooks().check_url_read_access;
  return check != nullptr ? check(this, target) : 0;
}

int KvTrans::CheckSaveAccess(const BmUrl& target, BmObject* doc) {
  auto check = GetWebAuthHooks().check_save_access;
  return check != nullptr ? check(this, target, doc) : 0;
}

// Without a hook the write is allowed; a refusal is only the false result, and the caller has to
// answer the client.
bool KvTrans::CheckWriteAccess(const BmUrl& target, BmObject* doc, bool deleting) {
  auto check = GetWebAuthHooks().check_write_access;
  return check != nullptr ? check(this, target, doc, deleting) : true;
}

int KvTrans::CallOnWebRequestForFixedPath() {
  const WebAppHooks& hooks = GetWebAppHooks();
  if (hooks.app_module_mode != nullptr && hooks.app_module_mode()) return 0;
  if (hooks.call_on_web_request == nullptr) return 0;
  // Emptied first so that a handler URL from before does not pass for one set by this call.
  handlerUrl.Clear();
  int status = hooks.call_on_web_request(this);
  if (status != 0) return status;
  // A hook that answered reports 2 and has left above. One that returns 0 after sending the head
  // is an error, because the fixed path would go on to write a second answer.
  if (headersSent) return RaiseError("Response headers already sent");
  return 0;
}
