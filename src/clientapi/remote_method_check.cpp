/*
 * Resolves a library reference and method name to a library function or a document's METHOD,
 * checks whether the caller may run it, and calls it. CheckAndCall is the common path: Resolve
 * yields one owned target, one of two parallel check functions looks up the method and tests it,
 * and the matching call function builds the argument array and runs it. The checks come before the
 * call on both branches, and a null result pointer ends the work after them.
 * InstallRemoteMethodCalls hooks this path into scriptlib.
 */
#include "clientapi/remote_method_check.h"

#include "app/app_request_view.h"
#include "app/caller_access.h"
#include "app/current_application.h"
#include "app/restricted_zone.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "clientapi/form_method_calls.h"
#include "clientapi/remote_method_client.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "request/access_checks.h"
#include "script/js_class_declaration.h"
#include "script/js_object.h"
#include "scriptlib/js_code_collection.h"
#include "scriptlib/js_code_library.h"
#include "scriptlib/js_declared_call.h"
#include "scriptlib/remote_method_call.h"
#include "web/kv_trans.h"
#include "web/web_settings.h"

RemoteMethodHooks& GetRemoteMethodHooks() {
  static RemoteMethodHooks hooks;
  return hooks;
}

// A transaction answers for itself, even when its zone is null; the thread's current request is
// consulted only when no transaction is given.
const RestrictedZone* GetRequestRestrictedZone(KvTrans* trans) {
  if (trans != nullptr) return trans->restrictedZone;
  AppRequestView view;
  return GetCurrentRequestView(&view) ? view.zone : nullptr;
}

namespace {

int RaiseUnknown(const BmStr& method_name) {
  return RaiseError(StrConcatText("Unknown method: ", method_name));
}

const RestrictedZone* RequestZone(KvTrans* trans) { return GetRequestRestrictedZone(trans); }

// The library or document a reference names; the calling thread's root
// library for an empty one (background tasks name it so).
int Resolve(const BmStr& reference, JsCodeLibrary** library, XmElem** element) {
  *library = nullptr;
  *element = nullptr;
  // On success one of the two outputs is set and carries a reference that CheckAndCall releases.
  // The root library is only borrowed from the collection, hence the AddRef.
  if (reference.IsEmpty()) {
    JsCodeLibrary* root = GetCurrentCodeCollection()->rootLibrary;
    if (root == nullptr) return RaiseError("Empty library name");
    root->AddRef();
    *library = root;
    return 0;
  }
  return GetCurrentApplication()->ResolveCodeLibrary(reference, library, element);
}

// One undefined value per parameter; a member of arg_object named like a
// parameter fills its place (objects borrowed: arg_object keeps them alive
// for the call); other members are dropped.
template <typename NameAt>
int ArgumentsByName(JsObject* arg_object, uint64_t count, NameAt name_at, VariantArray* out) {
  // For parameters (a, b) and an object {b: 2, c: 3} the array becomes (undefined, 2): a has no
  // member and c has no parameter.
  if (int status = ResizeVariantArray(out, count)) return status;
  for (uint64_t i = 0; i < count; ++i) {
    if (const JsMember* member = arg_object->FindMember(name_at(i))) *out->data[i] = member->value;
  }
  return 0;
}

// Gives the declaration back on each way out, including failed checks. The library is not covered:
// CheckAndCall releases it.
struct LibraryTarget {
  JsCodeLibrary* library;
  JsMethodDeclaration* decl = nullptr;  // one reference
  ~LibraryTarget() {
    if (decl != nullptr) decl->Release();
  }
};

// Finds the function and makes the client checks; decl is set on 0.
int CheckLibraryFunction(LibraryTarget* target, const BmStr& method_name, bool from_client,
                         const VariantArray& args, KvTrans* trans, bool is_async) {
  target->decl = target->library->FindFunctionRef(MemberNameTable().Intern(method_name));
  if (target->decl == nullptr) return RaiseUnknown(method_name);
  // With this setting on, a changed source is reloaded before the checks, so the flags tested
  // below and the code called later come from the same declaration. Status 15 from the reload is
  // reported like a failed lookup.
  if (ReadBoolSetting("REFRESH-SHARED-DOCS", false)) {
    JsMethodDeclaration* fresh = nullptr;
    int status = target->library->ReloadMethodIfChanged(target->decl, &fresh);
    if (status != 0) return status == 15 ? RaiseUnknown(method_name) : status;
    target->decl->Release();
    target->decl = fresh;
  }
  // The zone is looked up only for a call with a transaction; otherwise it stays null, even if the
  // thread has a current request. The check that follows still runs then, so from_client and the
  // declaration's client flag count without a request too.
  const RestrictedZone* zone = trans != nullptr ? RequestZone(trans) : nullptr;
  if (int status = CheckCallerMayCallMethod(zone, from_client, target->decl->allowCallFromClient,
                                            target->decl->allowInRestrictedZone)) {
    return status;
  }
  if (trans == nullptr) return 0;
  // A zone with anonymous access skips the login only; the application's access check below still
  // runs.
  if (zone == nullptr || !zone->allowAnonymousAccess) {
    if (int status = trans->CheckAuth()) return status;
  }
  if (!CheckCallServerMethodAccess(trans, target->library, target->decl, args, is_async)) {
    return RaiseError("Server method not allowed");
  }
  return 0;
}

// Finds the METHOD and makes the client checks; *method is borrowed.
int CheckDocumentMethod(XmElem* element, const BmStr& method_name, bool from_client,
                        const VariantArray& args, KvTrans* trans, bool is_async,
                        XmFormElem** method) {
  *method =
      element->FormElem->ChildByName(std::string_view(method_name.Text(), method_name.length));
  // A child that is not a METHOD is reported just like a name that does not exist.
  if (*method == nullptr || !(*method)->IsMethod()) return RaiseUnknown(method_name);
  const auto& flags = (*method)->settings.method;
  const RestrictedZone* zone = trans != nullptr ? RequestZone(trans) : nullptr;
  if (int status = CheckCallerMayCallMethod(zone, from_client, flags.allowCallFromClient,
                                            flags.allowedInRestrictedZone)) {
    return status;
  }
  if (trans == nullptr) return 0;
  // For a document METHOD an anonymous zone ends the checks here, before both the login and the
  // access check.
  if (zone != nullptr && zone->allowAnonymousAccess) return 0;
  // The login's status is kept while the access check runs. A refusal there wins with its own
  // message; otherwise the login's status is returned, so a failed login still prevents the call.
  const int auth = trans->CheckAuth();
  if (!CheckCallServerMethodAccess(trans, element, *method, args, is_async)) {
    return RaiseError("Server method not allowed");
  }
  return auth;
}

int CallLibraryFunction(LibraryTarget* target, const VariantArray& args, JsObject* arg_object,
                        KvTrans* trans, BmVariant* result) {
  VariantArray call_args;
  int status = 0;
  // When arg_object is given it replaces args altogether; positional values are not used to fill
  // its gaps.
  if (arg_object != nullptr) {
    const JsMethodDeclaration* decl = target->decl;
    status = ArgumentsByName(
        arg_object, decl->params.count, [decl](uint64_t i) { return decl->params[i]->name; },
        &call_args);
  } else {
    status = CopyVariantArray(&call_args, args);
  }
  if (status == 0) {
    status = CallDeclaredMethod(target->library, target->decl, &call_args, trans, nullptr, result);
  }
  // Reached on failure as well, so a partly built array is freed too. Objects in it are not
  // released one by one, since an array built by name only borrows them.
  FreeVariantArray(&call_args);
  return status;
}

// The METHOD counterpart of CallLibraryFunction: parameter names come from methodParams and the
// run goes through CallMethodCode.
int CallDocumentMethod(XmElem* element, XmFormElem* method, const VariantArray& args,
                       JsObject* arg_object, KvTrans* trans, BmVariant* result) {
  VariantArray call_args;
  int status = 0;
  if (arg_object != nullptr) {
    status = ArgumentsByName(
        arg_object, method->methodParams.Count(),
        [method](uint64_t i) { return method->methodParams[i]->name; }, &call_args);
  } else {
    status = CopyVariantArray(&call_args, args);
  }
  if (status == 0) status = CallMethodCode(element, method, &call_args, trans, result);
  FreeVariantArray(&call_args);
  return status;
}

// Owns what Resolve returned: the library or the element is released on success and failure alike,
// after the call has ended, because the method found may be only borrowed from it.
int CheckAndCall(const BmStr& library_ref, const BmStr& method_name, bool from_client,
                 const VariantArray& args, JsObject* arg_object, KvTrans* trans, bool is_async,
                 BmVariant* result) {
  JsCodeLibrary* library = nullptr;
  XmElem* element = nullptr;
  int status = Resolve(library_ref, &library, &element);
  if (status != 0) return status;
  if (library != nullptr) {
    LibraryTarget target{library};
    status = CheckLibraryFunction(&target, method_name, from_client, args, trans, is_async);
    if (status == 0 && result != nullptr) {
      status = CallLibraryFunction(&target, args, arg_object, trans, result);
    }
    library->Release();
    return status;
  }
  XmFormElem* method = nullptr;
  status = CheckDocumentMethod(element, method_name, from_client, args, trans, is_async, &method);
  if (status == 0 && result != nullptr) {
    status = CallDocumentMethod(element, method, args, arg_object, trans, result);
  }
  element->Release();
  return status;
}

}  // namespace

// The request arrives as a plain object because scriptlib's hook has that signature; one that is
// not a KvTrans counts as no request.
int CheckServerMethodCall(const BmStr& library_ref, const BmStr& method_name, bool from_client,
                          const VariantArray& args, JsObject* arg_object, BmObject* request,
                          BmVariant* result) {
  return CheckAndCall(library_ref, method_name, from_client, args, arg_object,
                      dynamic_cast<KvTrans*>(request), false, result);
}

// The null result stops CheckAndCall after the checks, and is_async is passed on to the access
// check so that it can tell such a call apart.
int CheckAsyncMethodCall(const BmStr& library_ref, const BmStr& method_name,
                         const VariantArray& args, KvTrans* trans) {
  return CheckAndCall(library_ref, method_name, true, args, nullptr, trans, true, nullptr);
}

// CheckServerMethodCall serves calls made in this process. CallLdsRemoteMethod chooses between the
// network and that same function at each call, so the hooks need not be set again when the mode
// changes.
void InstallRemoteMethodCalls() {
  SetRemoteMethodChecker(&CheckServerMethodCall);
  SetRemoteMethodCaller(&CallLdsRemoteMethod);
}
