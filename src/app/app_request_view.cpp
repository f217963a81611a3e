/*
 * Holds the process-wide request hook and asks it for the calling thread's request.
 */
#include "app/app_request_view.h"

AppRequestHooks& GetAppRequestHooks() {
  static AppRequestHooks hooks;
  return hooks;
}

bool GetCurrentRequestView(AppRequestView* out) {
  bool (*hook)(AppRequestView*) = GetAppRequestHooks().current_request;
  return hook != nullptr && hook(out);
}
