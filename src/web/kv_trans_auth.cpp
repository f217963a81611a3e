// The gates protocol handlers pass before they serve: the least forms of
// authentication and read access, through the application's hooks.
#include "base/raise_error.h"
#include "web/kv_trans.h"
#include "web/web_hooks.h"
#include "web/web_settings.h"

int KvTrans::CheckAuth() {
  if (!authObjectUrl.scheme.IsEmpty() || isLdsAdminAuth) return 0;
  if (authObject != nullptr) {
    authObject->Release();
    authObject = nullptr;
  }
  if (ReadBoolSetting("NO-AUTH", false)) return 0;
  if (ReadBoolSetting("LDS-PROHIBIT-SAVE-PASSWORD", false)) {
    SetRespHeader("X-Prohibit-Save-Password", "1");
  }
  const bool ntlm = ReadBoolSetting("LDS-NTLM-AUTH", false);
  const bool basic = ReadBoolSetting("LDS-BASIC-AUTH", !ntlm);
  if (authLogin.IsEmpty() || (ntlm && ntlmState == 1)) {
    int status = SendAuthRequired(basic, ntlm);
    return status != 0 ? status : 2;
  }
  auto process = GetWebAppHooks().process_auth;
  if (process == nullptr) return RaiseError("No OnCheckAuth() method defined");
  return process(this);
}

int KvTrans::CheckUrlReadAccess(const BmUrl& target) {
  auto check = GetWebAppHooks().check_url_read_access;
  return check != nullptr ? check(this, target) : 0;
}

int KvTrans::CallOnWebRequestForFixedPath() {
  const WebAppHooks& hooks = GetWebAppHooks();
  if (hooks.app_module_mode != nullptr && hooks.app_module_mode()) return 0;
  if (hooks.call_on_web_request == nullptr) return 0;
  handlerUrl.Clear();
  int status = hooks.call_on_web_request(this);
  if (status != 0) return status;
  if (headersSent) return RaiseError("Response headers already sent");
  return 0;
}
