#include "app/caller_access.h"

#include "app/caller_context.h"
#include "app/current_application.h"
#include "app/restricted_zone.h"
#include "app/xm_application.h"
#include "base/raise_error.h"
#include "script/js_environment.h"
#include "script/js_member_tables.h"

const char* AccessClassName(AccessClass access) {
  switch (access) {
    case AccessClass::kAnyone:
      return "anyone";
    case AccessClass::kLogin:
      return "login";
    case AccessClass::kZoneLogin:
      return "zone-login";
    case AccessClass::kZoneOpen:
      return "zone-open";
    case AccessClass::kAdministrator:
      return "administrator";
    case AccessClass::kUndeclared:
      break;
  }
  return "undeclared";
}

const RestrictedZone* CallerZone() {
  const CallerContext* caller = CurrentCaller();
  return caller != nullptr ? caller->zone : nullptr;
}

int CheckCallerZoneForClass(AccessClass access, bool* login_needed) {
  const RestrictedZone* zone = CallerZone();
  *login_needed = true;
  switch (access) {
    case AccessClass::kAnyone:
      *login_needed = false;
      return 0;
    case AccessClass::kZoneOpen:
      *login_needed = zone == nullptr || !zone->allowAnonymousAccess;
      return 0;
    case AccessClass::kZoneLogin:
      return 0;
    case AccessClass::kLogin:
    case AccessClass::kAdministrator:
      if (zone == nullptr) return 0;
      break;
    case AccessClass::kUndeclared:
      break;
  }
  return RaiseError("Not allowed in restricted zone");
}

bool CallerPassesAdministratorRule(AccessClass access) {
  if (access != AccessClass::kAdministrator) return true;
  const CallerContext* caller = CurrentCaller();
  return caller != nullptr && caller->administrator;
}

bool ZoneListsUrl(const RestrictedZone& zone, const BmUrl& url) {
  for (const BmUrl* listed : zone.urls) {
    if (listed->Equals(url)) return true;
  }
  return false;
}

int CheckZoneAllowsUrl(const RestrictedZone* zone, const BmUrl& url) {
  if (zone == nullptr || ZoneListsUrl(*zone, url)) return 0;
  return RaiseError("Not allowed in restricted zone");
}

int CheckCallerMayCallMethod(const RestrictedZone* zone, bool from_client,
                             bool allow_call_from_client, bool allowed_in_restricted_zone) {
  if (from_client && !allow_call_from_client) {
    return RaiseError("Calling from a client is not allowed");
  }
  if (zone != nullptr && !allowed_in_restricted_zone) {
    return RaiseError("Not allowed in restricted zone");
  }
  return 0;
}

bool CallerMayChooseLog() {
  const CallerContext* caller = CurrentCaller();
  return caller != nullptr && caller->administrator;
}

bool CallerMayUseSystemAccess(const JsEnvironment* env) {
  if ((env != nullptr && env->restricted != 0) || IsRestrictedPropertyRead()) return false;
  if (const CallerContext* caller = CurrentCaller(); caller != nullptr && caller->restrictedCode) {
    return false;
  }
  XmApplication* app = GetCurrentApplication();
  return app == GlobalApplication() && !app->restrictedFileAccess;
}
