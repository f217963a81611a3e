/*
 * Exposes the hosted .NET runtime to scripts: a global constructor yields the host, the host loads
 * assemblies, and an assembly creates objects or runs static methods. RegisterDotNetCoreHostClass
 * must run first, since it fills the tables in which both CallMethod overrides look up their
 * handlers. Construction and each member call through those overrides pass the same access check
 * before any handler runs. Handlers return a status, 0 for success, and leave their answer in
 * result.
 */
#include "dotnet/dotnet_script_classes.h"

#include <cstring>
#include <string_view>

#include "app/caller_context.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/member_handler_table.h"
#include "base/name_atom_table.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "dotnet/dotnet_core_host.h"
#include "dotnet/dotnet_object.h"
#include "host/sys_access.h"
#include "script/global_code_bindings.h"
#include "script/js_array.h"
#include "script/js_standard_environments.h"
#include "util/global_settings.h"

namespace {

constexpr char kAllowLine[] = "ALLOW-OLE-OBJECT";

// One table per class, shared by its objects. A handler casts its object without a test, so it
// must stand only in the table of its own class.
MemberHandlerTable g_host_methods;
MemberHandlerTable g_assembly_methods;

bool NamesTheHost(const BmStr& value) {
  return std::string_view(value.Text(), value.length) == kDotNetClassAccess.name;
}

// A caller kept from the system takes the host only when its application
// names it on an "ALLOW-OLE-OBJECT" line (exact, case-sensitive).
bool HostAllowedFor(const JsEnvironment* env) {
  if (CallerMayUseSystemAccess(env)) return true;
  XmApplication* app = CallerApplication();
  if (app != nullptr) {
    for (const NameValuePair* pair : app->settings.pairs) {
      if (strcmp(pair->name.Text(), kAllowLine) == 0 && NamesTheHost(pair->value)) return true;
    }
  }
  // The process-wide list read from the main application's settings.
  return app == GlobalApplication() && RestrictedSysAccess() &&
         IsOleObjectAllowed(BmStr::FromText(kDotNetClassAccess.name));
}

bool Missing(VariantArray* args, uint64_t count) { return args == nullptr || args->count < count; }

// A member whose one argument names what make loads or creates (16
// without it); the new object is the result.
template <typename Owner, typename Made>
int MakeByName(BmObject* object, VariantArray* args, BmVariant* result,
               int (Owner::*make)(const char*, Made**)) {
  if (Missing(args, 1)) return 16;
  BmStr name = (*args)[0]->ToStr();
  Made* made = nullptr;
  // A failure returns before result is touched, so the caller's value stays as it was.
  if (int status = (static_cast<Owner*>(object)->*make)(name.Text(), &made)) return status;
  result->SetObject(made);
  return 0;
}

int GetAssemblyMember(BmObject* object, VariantArray* args, JsEnvironment*, BmVariant* result) {
  return MakeByName(object, args, result, &DotNetCoreHost::GetAssembly);
}

int OptionalBool(VariantArray* args, uint64_t index, bool fallback, bool* out) {
  *out = fallback;
  // Callers must have ruled out a null list. A value that was passed is converted, whatever it is;
  // the fallback serves only an absent one.
  return args->count > index ? (*args)[index]->ToBool(out) : 0;
}

// Arguments by position: class name, method name, then optionally an array of call arguments, two
// flags and a number. With only two given, the call goes out with no elements, false, true and 0.
int CallClassStaticMethodMember(BmObject* object, VariantArray* args, JsEnvironment* env,
                                BmVariant* result) {
  if (Missing(args, 2)) return 16;
  JsArray* array = nullptr;
  if (args->count > 2) {
    const BmVariant& third = *(*args)[2];
    // An object of another class casts to null and is refused like a plain value. A third argument
    // must therefore be an array, possibly an empty one, even when only the flags after it matter.
    array = third.kind == kKindObject ? dynamic_cast<JsArray*>(third.object) : nullptr;
    if (array == nullptr) return RaiseError("3rd argument must be javascript array");
  }
  bool option1 = false;
  bool option2 = true;
  int64_t number = 0;
  if (int status = OptionalBool(args, 3, false, &option1)) return status;
  if (int status = OptionalBool(args, 4, true, &option2)) return status;
  if (args->count > 5) {
    if (int status = (*args)[5]->ToInt64(&number)) return status;
  }
  // The option conversions come before this, and the array's size is read while the list is still
  // empty, so those error returns have nothing to free. Once the loop has started, each exit must
  // free the list.
  VariantArray elements;
  if (array != nullptr) {
    uint64_t size = 0;
    if (int status = array->GetSize(&size)) return status;
    for (uint64_t i = 0; i < size; ++i) {
      BmVariant* element = nullptr;
      if (int status = AppendNewVariant(&elements, &element)) {
        FreeVariantArray(&elements);
        return status;
      }
      if (int status = array->GetElemByIndex(i, element)) {
        FreeVariantArray(&elements);
        return status;
      }
    }
  }
  BmStr class_name = (*args)[0]->ToStr();
  BmStr method = (*args)[1]->ToStr();
  // An empty method name hands over the class name alone.
  std::string full(class_name.Text(), class_name.length);
  if (method.length != 0) full += "." + std::string(method.Text(), method.length);
  int status = static_cast<DotNetLoadedAssembly*>(object)->CallClassStaticMethod(
      full.c_str(), &elements, env, nullptr, option1, option2, static_cast<int32_t>(number),
      result);
  FreeVariantArray(&elements);
  return status;
}

int CreateClassObjectMember(BmObject* object, VariantArray* args, JsEnvironment*,
                            BmVariant* result) {
  return MakeByName(object, args, result, &DotNetLoadedAssembly::CreateObject);
}

int CallMember(const MemberHandlerTable& methods, BmObject* object, uint64_t atom,
               VariantArray* args, JsEnvironment* env, BmVariant* result) {
  // Asked on each call, since the object may have reached a caller with fewer rights than the one
  // that made it.
  if (int status = CheckDotNetCaller(env)) return status;
  return CallByTable(methods, object, atom, args, env, result);
}

int NewDotNetCoreHost(uint64_t, JsArgList*, JsEnvironment* env, const JsSourcePos&,
                      BmVariant* result) {
  if (int status = CheckDotNetCaller(env)) return status;
  DotNetCoreHost* host = nullptr;
  if (int status = EnsureDotNetCoreHost(&host)) return status;
  host->AddRef();
  // The flag is set again at each construction, from what the setting says at that moment.
  host->failure_logging = IsGlobalSettingOn("DOTNETCORE-DEBUG");
  result->SetObject(host);
  return 0;
}

}  // namespace

int CheckDotNetCaller(const JsEnvironment* env) {
  // The general rule comes first and its status is passed on; an "ALLOW-OLE-OBJECT" line cannot
  // override its refusal.
  if (int status = CheckCallerMayRunCode(kDotNetClassAccess.access, env)) return status;
  return HostAllowedFor(env) ? 0 : kStatusRestricted;
}

int DotNetCoreHost::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos&, BmVariant* result) {
  return CallMember(g_host_methods, this, atom, args, env, result);
}

int DotNetLoadedAssembly::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                                     const JsSourcePos&, BmVariant* result) {
  return CallMember(g_assembly_methods, this, atom, args, env, result);
}

int RegisterDotNetCoreHostClass() {
  // The registrar runs again when the environments are made afresh: the
  // row is registered once.
  static bool row_registered = false;
  if (g_host_methods.count < MemberHandlerTable::kCapacity) {
    MemberHandlerTable::Insert(&g_host_methods, "GetAssembly", &GetAssemblyMember);
  }
  MemberHandlerTable::Insert(&g_assembly_methods, "CallClassStaticMethod",
                             &CallClassStaticMethodMember);
  MemberHandlerTable::Insert(&g_assembly_methods, "CreateClassObject", &CreateClassObjectMember);
  // The callbacks look names up without adding them.
  (void)MemberNameTable().InternText("AsArray");
  (void)MemberNameTable().InternText("ResolveRValue");
  if (!row_registered) {
    if (int status = RegisterCodeAccessTable([](CodeAccessRowVisitor visit, void* context) {
          visit({"script classes", kDotNetClassAccess.name, kDotNetClassAccess.access}, context);
        })) {
      return status;
    }
    // Set only after success, so a failed registration is tried again on the next run.
    row_registered = true;
  }
  // Bound on every run, unlike the row, because fresh environments need the function again.
  return BindGlobalFunction(kDotNetClassAccess.name, kDotNetClassAccess.access, &NewDotNetCoreHost);
}
