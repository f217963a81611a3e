// The application of each request. A kept-alive connection may name
// another host with every request (a reverse proxy pools its upstream
// connections across host names), and its requests may be served by any
// thread of the pool: so the application is chosen for every request from
// that request's own host, and nothing of it stays with the thread once the
// request ends. What the connection keeps of a login belongs to the
// application of the request that made it.
#include <mutex>

#include "app/current_application.h"
#include "web/kv_trans.h"
#include "web/web_hooks.h"

int KvTrans::ChooseRequestApplication() {
  int status = 0;
  if (auto select = GetWebAppHooks().select_request_tenant) status = select(this);
  XmApplication* app = GetCurrentApplication();
  // A request whose host names no application gets only the error answer;
  // the connection's login serves neither it nor anything after it.
  if (status != 0 || app != loginApplication_) {
    ReleaseConnectionLogin();
    loginApplication_ = app;
  }
  return status;
}

void KvTrans::ReleaseConnectionLogin() {
  ReleaseRequestObjects();
  ReleaseNtlmExchange();
  authUserId = 0;
  ntlmState = 0;
  isExternalAuth = false;
  std::lock_guard<std::recursive_mutex> guard(lock());  // the status page reads the login
  authLogin.Free();
  authPassword.Free();
}

void KvTrans::ReleaseRequestObjects() {
  if (authObject == nullptr) return;
  // The object may be a document of its application's lists; it leaves
  // them as it goes, whatever the thread works for now.
  PushCurrentApplication(loginApplication_);
  authObject->Release();
  authObject = nullptr;
  PopCurrentApplication();
}

void KvTrans::LeaveRequestApplication() {
  SetCurrentApplication(nullptr);
  SetServedApplication(nullptr);
}

void KvTrans::SetServedApplication(void* app) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  application = app;
}
