/*
 * Decides whether a request's login is accepted, by a script method of the application or of a
 * code library, and records the user on the transaction. The application's path first tries the
 * configured administrator, then runs the method, logs the outcome, and either refuses after a
 * pause or stores the user and copies the login into the session cache. The library's path shares
 * the refusal and the taking over of the user object, but writes no log line and does not fill the
 * cache. Session access goes through hooks, which have to be installed before logins can be
 * cached.
 */
#include "request/auth_on_check.h"

#include <cstring>

#include "app/current_application.h"
#include "base/number_text.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "base/ui_text.h"
#include "forms/xm_form_elem.h"
#include "request/auth_event_env.h"
#include "storage/object_doc_url.h"
#include "util/global_settings.h"
#include "web/kv_trans.h"
#include "web/web_auth_hooks.h"
#include "web/web_hooks.h"
#include "web/web_settings.h"

namespace {

constexpr uint64_t kRefusalPauseMs = 2000;

// External mode wins over NTLM: with isExternalAuth set the answer is "external" even when
// ntlmState is 2.
const char* AuthTypeText(const KvTrans* trans) {
  if (trans->isExternalAuth) return "external";
  return trans->ntlmState == 2 ? "ntlm" : "basic";
}

void LogLoginFailed(const KvTrans* trans) {
  BmStr line = StrConcatText("login failed\tLDS\t", trans->authLogin);
  line = StrConcat(line, BmStr::FromText("\t"));
  line = StrConcat(line, FormatIPv4(trans->remoteAddress));
  WriteLogLine("auth-events", line.Text(), 0);
}

// An accepted Basic login of anna gives the line OnCheckAuth( 'anna', 'basic' ): TRUE. After a
// failed run the failure's text stands in place of TRUE or FALSE.
void LogOutcome(const KvTrans* trans, const BmStr& outcome) {
  BmStr line = StrConcatText("OnCheckAuth( '", trans->authLogin);
  line = StrConcat(line, BmStr::FromText("', '"));
  line = StrConcat(line, BmStr::FromText(AuthTypeText(trans)));
  line = StrConcat(line, BmStr::FromText("' ): "));
  WriteLogLine("auth", StrConcat(line, outcome).Text(), 0);
}

BmStr InvalidLoginText() { return GetUiText("errors.invalid_login", ""); }

// With replace_messages the two message headers overwrite earlier ones. Without it a header that
// is already there, for example one set by the script, is kept, and in JSON fault mode neither is
// added. A challenge that was sent without error still returns 2, so that callers stop instead of
// taking 0 for an accepted login.
int AnswerRefusal(KvTrans* trans, bool replace_messages) {
  const BmStr message = InvalidLoginText();
  const BmStr encoded = EncodeMimeHeaderText(message);
  if (replace_messages) {
    trans->SetRespHeader("X-Auth-Msg", encoded.Text());
    trans->SetRespHeader("X-Auth-Message", message.Text());
  } else if (!trans->useJsonFault) {
    if (trans->respHeaders.Find("X-Auth-Msg") == nullptr) {
      trans->AddRespHeader("X-Auth-Msg", encoded.Text());
    }
    if (trans->respHeaders.Find("X-Auth-Message") == nullptr) {
      trans->AddRespHeader("X-Auth-Message", message.Text());
    }
  }
  const AuthSwitches switches = CurrentAuthSwitches();
  int status = trans->SendAuthRequired(switches.ldsBasicAuth, switches.ldsNtlmAuth);
  return status != 0 ? status : 2;
}

// The accepted result as the user's object and object URL: an element is
// kept as authObject (its reference passes over) and asked for its
// "ObjectUrl"; any other value is the URL's text.
int TakeUserObject(KvTrans* trans, BmVariant* result) {
  BmStr url_text;
  if (result->IsObject() && result->object != nullptr && result->object->IsClass("XmElem")) {
    // The previous user object is released before the new one takes its place. Setting the result
    // to undefined completes the handover: the reference now belongs to the transaction, and a
    // second release through the result would drop it too early.
    if (trans->authObject != nullptr) trans->authObject->Release();
    trans->authObject = result->object;
    result->SetUndefined();
    if (int status = GetPropertyStrByName(trans->authObject, "ObjectUrl", &url_text)) {
      return status;
    }
  } else {
    url_text = result->ToStr();
    ReleaseValueObject(*result);
    result->SetUndefined();
  }
  return trans->authObjectUrl.Parse(url_text.Text(), BmUrl::Empty());
}

// Copies the accepted login into the request's session. A session that
// held no login of this user gets a fresh id first: a login must never be
// kept under an id that the client may have planted.
int CacheLogin(KvTrans* trans) {
  // A timeout of 0 switches the cache off. A missing hook or a session without a cache also ends
  // here with 0, so the login is still accepted, just not remembered.
  if (GetWebSettings().authCacheTimeout == 0) return 0;
  const WebAuthHooks& hooks = GetWebAuthHooks();
  if (hooks.obtain_session_login == nullptr) return 0;
  SessionLoginRef ref;
  if (int status = hooks.obtain_session_login(trans, &ref)) return status;
  if (ref.cache == nullptr) return 0;
  bool renew = false;
  {
    std::lock_guard<std::recursive_mutex> guard(*ref.lock);
    const SessionLoginCache& cache = *ref.cache;
    // The lengths are compared first, so memcmp reads no further than either text. With "anna"
    // cached, a new "anna" keeps the session id, while "anne" has the same length 4 but differs in
    // the last byte and renews it.
    renew = cache.loginTime == 0 || cache.login.length != trans->authLogin.length ||
            memcmp(cache.login.Text(), trans->authLogin.Text(), cache.login.length) != 0;
  }
  // The lock is released during the renewal and taken again for the writing. The same ref is used
  // afterwards, so its cache and lock have to outlive the change of id. A failed renewal returns
  // before anything is cached.
  if (renew && hooks.renew_session_id != nullptr) {
    if (int status = hooks.renew_session_id(trans)) return status;
  }
  std::lock_guard<std::recursive_mutex> guard(*ref.lock);
  SessionLoginCache& cache = *ref.cache;
  cache.loginTime = AuthNowSeconds();
  cache.login = trans->authLogin;
  cache.password = trans->authPassword;
  cache.isLdsAdminAuth = trans->isLdsAdminAuth;
  cache.objectUrl = trans->authObjectUrl;
  cache.userId = trans->authUserId;
  cache.SetObject(trans->authObject);
  return 0;
}

// Equal texts; the time depends only on the length of the supplied text,
// never on where it differs from the configured one.
bool SameSecret(const BmStr& supplied, const char* configured) {
  const size_t length = strlen(configured);
  uint8_t diff = supplied.length != length ? 1 : 0;
  for (uint64_t i = 0; i < supplied.length; ++i) {
    // Past the end of the configured text its first character is used, which keeps the index in
    // range while the loop still covers the whole supplied text. This cannot produce a match,
    // because the unequal length has already set diff to 1. For an empty configured text that
    // character is the terminator, and the final length test refuses it.
    const char expected = i < length ? configured[i] : configured[0];
    diff |= static_cast<uint8_t>(supplied.data[i] ^ expected);
  }
  return diff == 0 && length != 0;
}

// The data-service administrator: the Basic login and password equal to
// "LDS-ADMIN-LOGIN" and "LDS-ADMIN-PASSWORD", both set. Neither the
// password nor the settings are written anywhere.
bool IsLdsAdminLogin(const KvTrans* trans) {
  if (trans->isExternalAuth || trans->ntlmState == 2) return false;
  const char* login = GlobalSettings.GetValue("LDS-ADMIN-LOGIN");
  const char* password = GlobalSettings.GetValue("LDS-ADMIN-PASSWORD");
  if (login == nullptr || password == nullptr || *login == 0 || *password == 0) return false;
  // Both comparisons run before they are combined. Inside one && expression a wrong login would
  // skip the password, and the time taken would tell which of the two was wrong.
  const bool login_equal = SameSecret(trans->authLogin, login);
  const bool password_equal = SameSecret(trans->authPassword, password);
  return login_equal && password_equal;
}

}  // namespace

int RunOnCheckAuth(KvTrans* trans) {
  if (IsLdsAdminLogin(trans)) {
    trans->isLdsAdminAuth = true;
    return CacheLogin(trans);
  }
  XmApplication* app = GetCurrentApplication();
  const XmFormElem* method = FindAppEventMethod(app, kAppOnCheckAuth);
  if (method == nullptr) return RaiseError("No OnCheckAuth() method defined");
  EventVariable vars[5] = {
      {"Url", {}}, {"Login", {}}, {"Password", {}}, {"AuthType", {}}, {"Request", {}}};
  vars[0].value.SetString(trans->url.ToText());
  vars[1].value.SetString(trans->authLogin);
  vars[2].value.SetString(trans->authPassword);
  vars[3].value.SetText(AuthTypeText(trans));
  vars[4].value.SetObject(trans);
  BmVariant result;
  // The value is not reduced to a scalar, because the method may answer with an element that
  // becomes the user object.
  const int run_status = RunAppEventMethod(app, method, nullptr, vars, 5, false, &result);
  bool failure_logged = false;
  if (run_status != 0) {
    LogLoginFailed(trans);
    failure_logged = true;
    // In module mode a failed run goes back to the caller with its own status, with no pause and
    // no 401. Otherwise it counts as undefined and takes the refusal path below, where
    // failure_logged prevents a second "auth-events" line.
    if (AppModuleModeOn(app)) return run_status;
    result.SetUndefined();
  }
  // Acceptance depends on the kind of the value and not on its truth: undefined refuses, while the
  // integer 0 is accepted and becomes user id 0.
  const bool defined = result.kind != kKindUndefined;
  LogOutcome(trans, run_status != 0 ? GetFailureText(run_status)
                                    : BmStr::FromText(defined ? "TRUE" : "FALSE"));
  if (!defined) {
    if (!failure_logged) LogLoginFailed(trans);
    // The pause comes before the answer in external mode too, so repeated guesses are slowed
    // whichever way the login arrived.
    AuthSleepMs(kRefusalPauseMs);
    if (trans->isExternalAuth) return 2;
    return AnswerRefusal(trans, false);
  }
  // An integer is the user id itself. Any other value leads to an object URL first, and the id is
  // then derived from that URL.
  if (result.kind == kKindInteger) {
    trans->authUserId = result.integer;
  } else {
    if (int status = TakeUserObject(trans, &result)) return status;
    if (int status = GetObjectDocId(trans->authObjectUrl, &trans->authUserId)) return status;
  }
  return CacheLogin(trans);
}

int CallOnCheckAuth(KvTrans* trans, const XmFormElem* interface_root, BmObject* library) {
  const XmFormElem* child =
      interface_root != nullptr ? interface_root->ChildByName("OnCheckAuth") : nullptr;
  if (child == nullptr) return trans->CheckAuth();
  if (!child->IsMethod()) return 3;
  return RunLibraryOnCheckAuth(trans, child, library);
}

int RunLibraryOnCheckAuth(KvTrans* trans, const XmFormElem* method, BmObject* library) {
  // The user object of an earlier decision is dropped first, so that a refusal or a failed run
  // does not leave it on the request.
  if (trans->authObject != nullptr) {
    trans->authObject->Release();
    trans->authObject = nullptr;
  }
  const AuthSwitches switches = CurrentAuthSwitches();
  if (trans->authLogin.IsEmpty() || (switches.ldsNtlmAuth && trans->ntlmState != 2)) {
    int status = trans->SendAuthRequired(switches.ldsBasicAuth, switches.ldsNtlmAuth);
    return status != 0 ? status : 2;
  }
  // This method did not come through FindAppEventMethod, so its body has to be tested here before
  // the run dereferences it.
  if (!method->expr) return 3;
  EventVariable vars[4] = {{"Url", {}}, {"Login", {}}, {"Password", {}}, {"AuthType", {}}};
  vars[0].value.SetString(trans->url.ToText());
  vars[1].value.SetString(trans->authLogin);
  vars[2].value.SetString(trans->authPassword);
  vars[3].value.SetText(AuthTypeText(trans));
  BmVariant result;
  XmApplication* app = GetCurrentApplication();
  // A failed run returns its status directly; the pause and the 401 belong to an undefined result.
  if (int status = RunAppEventMethod(app, method, library, vars, 4, false, &result)) return status;
  if (result.kind == kKindUndefined) {
    AuthSleepMs(kRefusalPauseMs);
    return AnswerRefusal(trans, true);
  }
  return TakeUserObject(trans, &result);
}
