/*
 * A script call to MethodReferenceFunction interns the method name to an atom and pairs it with
 * the target object. Later script calls enter CallMethod, go through the shared method table to
 * Call and end in Invoke, which native code can also use directly. RegisterMethodReferenceClass
 * must fill that table first, or HasMember finds no name in it.
 */
#include "net/method_reference.h"

#include <new>

#include "base/name_atom_table.h"
#include "script/global_code_bindings.h"
#include "script/js_standard_environments.h"

JsMethodTable MethodReference::methods;

namespace {

int Call(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  result->SetUndefined();  // the method's own value is not passed back
  return static_cast<MethodReference*>(self)->Invoke(args);
}

}  // namespace

MethodReference::MethodReference(BmObject* target, uint64_t method_atom)
    : target_(target), method_atom_(method_atom) {
  target_->AddRef();
}

MethodReference::~MethodReference() { target_->Release(); }

MethodReference* MethodReference::New(BmObject* target, uint64_t method_atom) {
  // A failed allocation gives null without running the constructor, so the target gains no
  // reference; MethodReferenceFunction turns the null into 5.
  return new (std::nothrow) MethodReference(target, method_atom);
}

int MethodReference::Invoke(VariantArray* args) {
  // Stands in for a null args, so InvokeMethod gets an empty list instead of null.
  VariantArray none;
  return BmObject::InvokeMethod(target_, method_atom_, args != nullptr ? args : &none);
}

int MethodReference::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                                const JsSourcePos& position, BmVariant* result) {
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool MethodReference::HasMember(uint64_t atom, bool* is_method) {
  // An unknown name leaves is_method untouched; it is set only together with true.
  if (methods.Lookup(atom) == nullptr) return false;
  *is_method = true;
  return true;
}

int MethodReferenceFunction(uint64_t, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                            BmVariant* result) {
  if (args == nullptr || args->count < 2) return 16;
  BmObject* target = nullptr;
  if (int status = (*args)[0]->ToObject(&target)) return status;
  uint64_t atom = MemberNameTable().Intern((*args)[1]->ToStr());
  MethodReference* reference = MethodReference::New(target, atom);
  if (reference == nullptr) return 5;
  result->SetObject(reference);
  return 0;
}

int RegisterMethodReferenceClass() {
  // The lookup keeps a repeated registration from adding Call twice.
  if (MethodReference::methods.Lookup(MemberNameTable().InternText("Call")) == nullptr)
    MethodReference::methods.Add("Call", &Call);
  return BindGlobalFunction("MethodReference", CodeAccessClass::kApplication,
                            &MethodReferenceFunction);
}
