// Routes the test server's requests to one application of the test, and
// lets "admin" in as the administrator (any other login is a plain user).
#pragma once

#include <cstring>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "web/kv_trans.h"
#include "web/web_hooks.h"

namespace clientapitest {

inline XmApplication*& RequestTenant() {
  static XmApplication* tenant = nullptr;
  return tenant;
}

// Sets the web hooks that select the tenant and log callers in; null
// tenant: requests find no application.
inline void ServeRequestsFrom(XmApplication* tenant) {
  RequestTenant() = tenant;
  WebAppHooks& hooks = GetWebAppHooks();
  hooks.select_request_tenant = [](KvTrans*) {
    SetCurrentApplication(RequestTenant());
    return 0;
  };
  hooks.process_auth = [](KvTrans* trans) {
    trans->isLdsAdminAuth = strcmp(trans->authLogin.Text(), "admin") == 0;
    return 0;
  };
}

}  // namespace clientapitest
