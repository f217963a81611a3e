/*
 * Keeps one caller per thread as a thread-local value plus a flag that says whether it counts. A
 * request sets the pair and adds its login later, a scope saves and restores it, and a started
 * thread gets a heap copy through the hooks. Setting a request's caller, clearing it and leaving a
 * scope also drop the thread's HTTP credentials.
 */
#include "app/caller_context.h"

#include <new>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "net/http_client_settings.h"
#include "scriptlib/js_thread.h"

namespace {

thread_local CallerContext current_caller;
thread_local bool caller_set = false;

CallerContext CallerOf(XmApplication* app, const RestrictedZone* zone) {
  CallerContext caller;
  caller.application = app != nullptr ? app : GetCurrentApplication();
  caller.zone = zone;
  // Compared after the null fallback above, so a null app on a thread switched to a tenant still
  // yields a tenant caller.
  caller.tenant = caller.application != GlobalApplication();
  caller.restrictedCode = caller.tenant || caller.application->restrictedFileAccess;
  return caller;
}

// The copies a starting thread hands to the thread it starts.
void* CopyCaller() {
  return caller_set ? new (std::nothrow) CallerContext(current_caller) : nullptr;
}

void FreeCaller(void* copy) { delete static_cast<CallerContext*>(copy); }

// Consumes the copy: it is freed here and must not go to free_caller as well. A null copy leaves
// the thread with no caller.
void EnterCaller(void* copy) {
  if (copy == nullptr) {
    ClearCaller();
    return;
  }
  current_caller = *static_cast<CallerContext*>(copy);
  caller_set = true;
  FreeCaller(copy);
}

}  // namespace

const CallerContext* CurrentCaller() { return caller_set ? &current_caller : nullptr; }

// What a caller set for itself alone ends with it: the HTTP pair
// SetHttpDefaultAuth gave its next request.
void SetRequestCaller(XmApplication* app, const RestrictedZone* zone) {
  DropThreadHttpCredentials();
  current_caller = CallerOf(app, zone);
  caller_set = true;
}

void NoteCallerLogin(int64_t user_id, bool administrator) {
  if (!caller_set) return;
  current_caller.userId = user_id;
  current_caller.authenticated = true;
  current_caller.administrator = administrator;
}

void ClearCaller() {
  DropThreadHttpCredentials();
  current_caller = CallerContext();
  caller_set = false;
}

XmApplication* CallerApplication() {
  return caller_set && current_caller.application != nullptr ? current_caller.application
                                                             : GetCurrentApplication();
}

CallerContext ApplicationCaller(XmApplication* app) { return CallerOf(app, nullptr); }

void InstallCallerHooks() {
  JsThreadCallerHooks& hooks = GetJsThreadCallerHooks();
  hooks.copy_caller = &CopyCaller;
  hooks.enter_caller = &EnterCaller;
  hooks.free_caller = &FreeCaller;
}

ScopedCaller::ScopedCaller(const CallerContext& caller)
    : previous_(current_caller), had_previous_(caller_set) {
  current_caller = caller;
  caller_set = true;
}

ScopedCaller::~ScopedCaller() {
  DropThreadHttpCredentials();
  current_caller = previous_;
  caller_set = had_previous_;
}

FallbackCaller::FallbackCaller(const RestrictedZone* zone) {
  // With a caller already set, own_ stays empty and the destructor has nothing to restore.
  // Otherwise the application stays null and CallerApplication falls back to the thread's current
  // one.
  if (caller_set) return;
  CallerContext caller;
  caller.zone = zone;
  own_.emplace(caller);
}
