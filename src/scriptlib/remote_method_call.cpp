/*
 * Routes a method call given by library and method name to an installed hook, or to a lookup in
 * the calling thread's current code collection. CallRemoteMethod tries the caller hook first and
 * otherwise passes on to CheckRemoteMethodCall with from_client false and a null request. That
 * function tries the checker hook before it resolves the names itself, so a call without a caller
 * hook still goes through the checker when one is set. The local path builds a positional argument
 * list, calls the library method and gives back the list and the library reference.
 */
#include "scriptlib/remote_method_call.h"

#include <atomic>

#include "base/name_atom_table.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "script/js_class_declaration.h"
#include "script/js_object.h"
#include "scriptlib/js_code_collection.h"
#include "scriptlib/js_code_library.h"

namespace {

// Atomic, so one thread may store a hook while another calls. Each call loads the pointer once and
// uses that copy for both the null test and the call.
std::atomic<RemoteMethodCallFn> gRemoteCaller{nullptr};
std::atomic<RemoteMethodCheckFn> gRemoteChecker{nullptr};

int RaiseUnknown(const BmStr& method_name) {
  return RaiseError(StrConcatText("Unknown method: ", method_name));
}

// The positional arguments that the members of arg_object give by
// parameter name: up to the last parameter it names, undefined for the
// parameters it leaves out. Object values gain no reference (the list
// borrows them from arg_object for the call).
int ArgumentsByName(JsCodeLibrary* library, uint64_t method_atom, JsObject* arg_object,
                    VariantArray* out) {
  JsMethodDeclaration* method = library->FindFunctionRef(method_atom);
  if (method == nullptr) return 0;  // the call below reports it
  int status = 0;
  uint64_t used = 0;
  // Finds the last named parameter first. For parameters a, b, c and members a and c, used becomes
  // 3 and b is passed as undefined; with a alone, used is 1. Members that match no parameter are
  // ignored.
  for (uint64_t i = 0; i < method->params.count; ++i) {
    if (arg_object->FindMember(method->params[i]->name) != nullptr) used = i + 1;
  }
  for (uint64_t i = 0; i < used && status == 0; ++i) {
    const JsMember* member = arg_object->FindMember(method->params[i]->name);
    status = AppendVariantCopy(out, member != nullptr ? member->value : BmVariant());
  }
  method->Release();
  return status;
}

}  // namespace

int CheckRemoteMethodCall(const BmStr& library_name, const BmStr& method_name, bool from_client,
                          const VariantArray& args, JsObject* arg_object, BmObject* request,
                          BmVariant* result) {
  if (RemoteMethodCheckFn checker = gRemoteChecker.load()) {
    return checker(library_name, method_name, from_client, args, arg_object, request, result);
  }
  JsCodeCollection* collection = GetCurrentCodeCollection();
  JsCodeLibrary* library = nullptr;
  if (library_name.IsEmpty()) {
    library = collection->rootLibrary;
    // The collection's root pointer is borrowed, while FindLibraryRef hands over a reference;
    // taking one here lets the single Release below serve both branches.
    if (library != nullptr) library->AddRef();
  } else {
    library = collection->FindLibraryRef(MemberNameTable().Intern(library_name));
  }
  if (library == nullptr) return RaiseUnknown(method_name);
  const uint64_t method_atom = MemberNameTable().Intern(method_name);
  VariantArray call_args;
  int status = 0;
  // A non-null arg_object wins, and args is then not read.
  if (arg_object != nullptr) {
    status = ArgumentsByName(library, method_atom, arg_object, &call_args);
  } else {
    status = CopyVariantArray(&call_args, args);
  }
  if (status == 0) {
    status = library->CallMethod(method_atom, &call_args, nullptr, JsSourcePos{}, result);
    if (status == kStatusNoMember) status = RaiseUnknown(method_name);
  }
  FreeVariantArray(&call_args);
  library->Release();
  return status;
}

void SetRemoteMethodChecker(RemoteMethodCheckFn checker) { gRemoteChecker.store(checker); }

void SetRemoteMethodCaller(RemoteMethodCallFn caller) { gRemoteCaller.store(caller); }

int CallRemoteMethod(const BmStr& library_name, const BmStr& method_name, const VariantArray& args,
                     JsObject* arg_object, BmVariant* result) {
  if (RemoteMethodCallFn caller = gRemoteCaller.load()) {
    return caller(library_name, method_name, args, arg_object, result);
  }
  return CheckRemoteMethodCall(library_name, method_name, false, args, arg_object, nullptr, result);
}
