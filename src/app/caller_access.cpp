/*
 * Decides what the current caller and the running script code may do, from the caller context, the
 * script environment and the current application. The zone checks guard documents, large fields
 * and methods and raise an error text on refusal. The code checks build on CallerCodeRestricted
 * and answer 21 instead. InstallNativeScriptClassAccess connects the code checks to the script
 * hooks, so it has to run before scripts depend on them.
 */
#include "app/caller_access.h"

#include <cstring>

#include "app/caller_context.h"
#include "app/current_application.h"
#include "app/restricted_zone.h"
#include "app/xm_application.h"
#include "base/raise_error.h"
#include "script/global_code_bindings.h"
#include "script/js_dll_wrapper.h"
#include "script/js_environment.h"
#include "script/js_member_tables.h"
#include "storage/url_checks.h"
#include "util/registration_slots.h"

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

// Null means either no caller at all or a caller outside any zone; the zone checks here treat both
// as unrestricted by a zone.
const RestrictedZone* CallerZone() {
  const CallerContext* caller = CurrentCaller();
  return caller != nullptr ? caller->zone : nullptr;
}

// Answers two things: the status says whether the zone admits this class, *login_needed whether a
// login is still required. It stays true on a refusal. For kZoneOpen, a zone with
// allowAnonymousAccess gives false, while no zone gives true. The administrator flag is not tested
// here; CallerPassesAdministratorRule does that.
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

// The zone's URL list is asked first, then the database rule; outside a zone only the latter
// counts.
int CheckCallerMayReadDoc(const BmUrl& url) {
  if (int status = CheckZoneAllowsUrl(CallerZone(), url)) return status;
  return CheckDbAllowed(url);
}

int CheckCallerMayWriteUrl(const BmUrl& url) {
  // A zone's URL list grants reading only: even a listed URL cannot be written from inside a zone.
  if (CallerZone() != nullptr) return RaiseError("Not allowed in restricted zone");
  return CheckDbAllowsStoring(url);
}

int CheckCallerMayReachLargeField(const BmUrl& doc_url, XmStorageProvider* provider, uint64_t id,
                                  LargeFieldUse use) {
  // Every use other than kLoad needs the right to write the document. The field's binding to the
  // document is checked only after the document itself is allowed.
  const int document = use == LargeFieldUse::kLoad ? CheckCallerMayReadDoc(doc_url)
                                                   : CheckCallerMayWriteUrl(doc_url);
  if (document != 0) return document;
  return CheckLargeFieldBinding(doc_url, provider, id, use);
}

int CheckCallerMayCallMethod(const RestrictedZone* zone, bool from_client,
                             bool allow_call_from_client, bool allowed_in_restricted_zone) {
  // The client rule comes first, so a client call inside a zone that breaks both rules gets the
  // client message.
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

// Each condition can only refuse: restricted running code, a caller marked restrictedCode, an
// application other than the global one, or restrictedFileAccess. Having no caller is no refusal
// by itself.
bool CallerMayUseSystemAccess(const JsEnvironment* env) {
  if (CallerCodeRestricted(env)) return false;
  if (const CallerContext* caller = CurrentCaller(); caller != nullptr && caller->restrictedCode) {
    return false;
  }
  XmApplication* app = GetCurrentApplication();
  return app == GlobalApplication() && !app->restrictedFileAccess;
}

const char* CodeAccessClassName(CodeAccessClass access) {
  switch (access) {
    case CodeAccessClass::kSafe:
      return "safe";
    case CodeAccessClass::kApplication:
      return "application";
    case CodeAccessClass::kUnrestricted:
      return "unrestricted";
    case CodeAccessClass::kFiles:
      return "files";
    case CodeAccessClass::kUrlRead:
      return "url-read";
    case CodeAccessClass::kProcess:
      return "process";
    case CodeAccessClass::kSystem:
      return "system";
    case CodeAccessClass::kUndeclared:
      break;
  }
  return "undeclared";
}

// A null env does not count as restricted, but a restricted property read in progress does,
// whatever env says.
bool CallerCodeRestricted(const JsEnvironment* env) {
  return (env != nullptr && env->restricted != 0) || IsRestrictedPropertyRead();
}

// Unrestricted code may query any catalog. Restricted code may query only those its caller's zone
// lists, and none when there is no zone.
bool CallerMayQueryCatalog(const JsEnvironment* env, uint64_t catalog) {
  if (!CallerCodeRestricted(env)) return true;
  const RestrictedZone* zone = CallerZone();
  if (zone == nullptr) return false;
  for (uint64_t atom : zone->catalogs) {
    if (atom == catalog) return true;
  }
  return false;
}

// For a client the administrator flag decides, otherwise the system access rule; restricted code
// is refused in both cases.
bool CallerMaySeeSecretSettings(const JsEnvironment* env, bool client) {
  if (CallerCodeRestricted(env)) return false;
  if (!client) return CallerMayUseSystemAccess(env);
  const CallerContext* caller = CurrentCaller();
  return caller != nullptr && caller->administrator;
}

bool CallerIsRestrictedOrTenant(const JsEnvironment* env) {
  if (CallerCodeRestricted(env)) return true;
  const CallerContext* caller = CurrentCaller();
  return (caller != nullptr && caller->tenant) || GetCurrentApplication() != GlobalApplication();
}

// kProcess and kSystem differ in the application's switch: the global application with
// restrictedFileAccess on passes kProcess for an unrestricted caller but gets 21 for kSystem. A
// class left undeclared is refused.
int CheckCallerMayRunCode(CodeAccessClass access, const JsEnvironment* env) {
  switch (access) {
    case CodeAccessClass::kSafe:
    case CodeAccessClass::kApplication:
      return 0;
    case CodeAccessClass::kUnrestricted:
    case CodeAccessClass::kFiles:
    case CodeAccessClass::kUrlRead:
      return CallerCodeRestricted(env) ? 21 : 0;
    case CodeAccessClass::kProcess:
      return CallerIsRestrictedOrTenant(env) ? 21 : 0;
    case CodeAccessClass::kSystem:
      return CallerMayUseSystemAccess(env) ? 0 : 21;
    case CodeAccessClass::kUndeclared:
      break;
  }
  return 21;
}

// Lets a kSystem call with too few arguments report the count, 16, to callers who are neither
// restricted nor tenants. With min_args 2 and one argument, a tenant gets 21 and the global
// application's unrestricted code gets 16, even when restrictedFileAccess would refuse the
// complete call.
int CheckCallerMayRunCall(CodeAccessClass access, const JsEnvironment* env, uint64_t arg_count,
                          uint32_t min_args) {
  if (access != CodeAccessClass::kSystem || arg_count >= min_args) {
    return CheckCallerMayRunCode(access, env);
  }
  // The caller's kind before the count, the application's switch after it.
  return CallerIsRestrictedOrTenant(env) ? 21 : 16;
}

int CheckCallerMayReachPath(const BmStr& path) {
  // The caller's application and the thread's current one: a caller left
  // from other work can only add its own limits, never lift the thread's.
  XmApplication* current = GetCurrentApplication();
  if (int status = current->CheckPathAllowed(path)) return status;
  const CallerContext* caller = CurrentCaller();
  // The same application has just been checked above, so a second pass would add nothing.
  if (caller == nullptr || caller->application == nullptr || caller->application == current) {
    return 0;
  }
  return caller->application->CheckPathAllowed(path);
}

int CheckCallerMayReadUrl(const JsEnvironment* env, const BmUrl& url) {
  if (env != nullptr && env->restricted != 0) return 21;
  BmUrl mapped;
  // The check goes by the mapped URL when a mapping applies, since a URL of another scheme may
  // lead to a file. URLs that are not files pass here without a path check.
  const BmUrl& target = BmUrl::ApplyMapping(url, &mapped) != nullptr ? mapped : url;
  if (strcmp(target.scheme.Text(), "file") != 0) return 0;
  BmStr path;
  if (int status = target.ToFilePath(&path)) return status;
  return CheckCallerMayReachPath(path);
}

namespace {

RegistrationSlots<void (*)(CodeAccessRowVisitor, void*), 8> code_tables;

}  // namespace

int RegisterCodeAccessTable(void (*walk)(CodeAccessRowVisitor visit, void* context)) {
  return code_tables.Add(walk);
}

void ForEachCodeAccessRow(CodeAccessRowVisitor visit, void* context) {
  code_tables.ForEach([&](auto walk) { walk(visit, context); });
}

namespace {

constexpr ScriptClassAccess kNativeScriptClasses[] = {
    {"DllWrapper", CodeAccessClass::kSystem},
    // Automation objects: "RESTRICTED-SYS-ACCESS" still lets an application
    // create the objects its "ALLOW-OLE-OBJECT" lines name, which the
    // handlers check; so not kSystem, which would refuse them all.
    {"ActiveXObject", CodeAccessClass::kUnrestricted},
};

int CheckNativeScriptClassCaller(const char* class_name, const JsEnvironment* env) {
  return CheckCallerMayRunCode(NativeScriptClassAccess(class_name), env);
}

}  // namespace

// Names are compared with case. A null or unlisted name is undeclared, which CheckCallerMayRunCode
// turns into 21, so a new native class needs a row here before scripts can use it.
CodeAccessClass NativeScriptClassAccess(const char* class_name) {
  for (const ScriptClassAccess& row : kNativeScriptClasses) {
    if (class_name != nullptr && strcmp(row.name, class_name) == 0) return row.access;
  }
  return CodeAccessClass::kUndeclared;
}

// Both hooks are set before the table is registered, so they stay in force even when the
// registration fails and its status is returned. The lambda captures nothing because
// RegisterCodeAccessTable takes a plain function pointer.
int InstallNativeScriptClassAccess() {
  GetNativeClassAccessHooks().check_caller = &CheckNativeScriptClassCaller;
  GetGlobalCodeAccessHooks().check = &CheckCallerMayRunCall;
  return RegisterCodeAccessTable([](CodeAccessRowVisitor visit, void* context) {
    for (const ScriptClassAccess& row : kNativeScriptClasses) {
      visit({"script classes", row.name, row.access}, context);
    }
  });
}
