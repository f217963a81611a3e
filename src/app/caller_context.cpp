#include "app/caller_context.h"

#include "app/current_application.h"
#include "app/xm_application.h"

namespace {

thread_local CallerContext current_caller;
thread_local bool caller_set = false;

CallerContext CallerOf(XmApplication* app, const RestrictedZone* zone) {
  CallerContext caller;
  caller.application = app != nullptr ? app : GetCurrentApplication();
  caller.zone = zone;
  caller.tenant = caller.application != GlobalApplication();
  caller.restrictedCode = caller.tenant || caller.application->restrictedFileAccess;
  return caller;
}

}  // namespace

const CallerContext* CurrentCaller() { return caller_set ? &current_caller : nullptr; }

void SetRequestCaller(XmApplication* app, const RestrictedZone* zone) {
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
  current_caller = CallerContext();
  caller_set = false;
}

ScopedCaller::ScopedCaller(const CallerContext& caller)
    : previous_(current_caller), had_previous_(caller_set) {
  current_caller = caller;
  caller_set = true;
}

ScopedCaller::~ScopedCaller() {
  current_caller = previous_;
  caller_set = had_previous_;
}

FallbackCaller::FallbackCaller(const RestrictedZone* zone) {
  if (caller_set) return;
  CallerContext caller;
  caller.zone = zone;
  own_.emplace(caller);
}
