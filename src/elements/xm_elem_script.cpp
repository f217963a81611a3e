// XmElem as a script object: the lookup order around the member tables.

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/status_code.h"
#include "elem_member_rows.h"
#include "elements/elem_expr.h"
#include "elements/elem_form_attrs.h"
#include "elements/elem_keys.h"
#include "elements/elem_script_hooks.h"
#include "elements/xm_elem.h"
#include "elements/xm_multi_elem.h"
#include "forms/form_definition_guard.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "script/js_environment.h"

// A handler that answers 15 passes the request on to the element's own names, so a handler can
// decline a name that its table holds.
MemberHandlerTable XmElemGetterTable;
MemberHandlerTable XmElemSetterTable;
MemberHandlerTable XmElemMethodTable;
// Consulted in CallMethod only, and only once a native method handler has been found for the name.
RestrictedMembers XmElemRestrictedMembers;

namespace {

// The call position of the running element method; nested calls restore
// the outer one.
thread_local const JsSourcePos* tCallPosition = nullptr;

// The nothrow allocation turns lack of memory into status 5 instead of an exception.
int NewMultiElem(XmElem* parent, XmFormElem* form_elem, BmVariant* out) {
  auto* view = new (std::nothrow) XmMultiElemObject(parent, form_elem);
  if (view == nullptr) return 5;
  out->SetObject(view);
  return 0;
}

// The child form element of that name, held: a script on another thread
// may take it out of the shared form while code runs for it here.
Ref<XmFormElem> FormChild(XmFormElem* form_elem, uint64_t atom) {
  FormReadGuard guard(form_elem);
  return Ref<XmFormElem>::Share(form_elem->ChildByAtom(atom));
}

// A PROPERTY or METHOD code member read: its EXPR in this element's chain.
int RunCodeMember(XmElem* element, const XmFormElem* member, BmVariant* out) {
  const FormExprRef code = member->expr;
  // A member without code reads as undefined and still succeeds, so the caller does not take it
  // for a missing name.
  if (!code) {
    out->SetUndefined();
    return 0;
  }
  JsEnvironment env;
  int status = MakeDocScopeChain(&env, element);
  if (status == 0) status = code->Run(&env, out);
  env.Free();
  // To the callers 15 means that no such member exists. A 15 that comes out of the code itself
  // becomes 3, so a failure inside an existing member is not taken for an absent one.
  return status == 15 ? 3 : status;
}

}  // namespace

const JsSourcePos& ElemCallPosition() {
  // Static, because the function returns a reference that must outlive the call.
  static const JsSourcePos kNone;
  return tCallPosition != nullptr ? *tCallPosition : kNone;
}

int XmElem::GetProperty(uint64_t atom, BmVariant* out) {
  if (NativeMemberHandler getter = XmElemGetterTable.Find(atom)) {
    int status = getter(this, nullptr, nullptr, out);
    // Only 15 continues to the named members; success and every other error end the lookup here.
    if (status != 15) return status;
  }
  return GetNamedMember(atom, out);
}

int XmElem::GetNamedMember(uint64_t atom, BmVariant* out) {
  // An existing child comes first, so it hides a form attribute or code member of the same name.
  if (XmElem* child = FindChildByName(atom)) {
    XmFormElem* child_form = child->FormElem;
    // A child whose existence condition fails ends the lookup with 15; the attributes are not
    // tried after it.
    if (!EvalExistReq(this, child_form)) return 15;
    // The parent test limits the multiple view to children declared directly under this element's
    // form element. Any other child found by the name is handed out as a single element.
    if (child_form->IsMultiple() && child_form->parent == FormElem) {
      return NewMultiElem(this, child_form, out);
    }
    // A strict variant child gives its held value in place of the child element itself.
    if (child_form->type == kFormElemVariant && child_form->settings.variant.strict) {
      BmVariant held;
      if (int status = child->GetValue(&held)) return status;
      if (held.kind == kKindObject && held.object != nullptr) held.object->AddRef();
      *out = held;
      return 0;
    }
    child->AddRef();
    out->SetObject(child);
    return 0;
  }
  // One hold of the definition lock for both lookups (names that scope
  // chains ask for and nothing has come this way often).
  Ref<XmFormElem> member;
  {
    // The guard covers only this block, so it is released before the existence condition or member
    // code runs. The Ref taken inside keeps the form element alive from then on.
    FormReadGuard guard(FormElem);
    BmStr text;
    if (ReadFormAttr(FormElem, atom, &text)) {
      out->SetString(text);
      return 0;
    }
    member = Ref<XmFormElem>::Share(FormElem->ChildByAtom(atom));
  }
  if (!member || !EvalExistReq(this, member.get())) return 15;
  if (member->type == kFormElemMethod) return RunCodeMember(this, member.get(), out);
  // No child instance was found above, yet a multiple member still gives a view, so a script can
  // work with it before the first entry exists.
  if (member->IsMultiple()) return NewMultiElem(this, member.get(), out);
  return 15;
}

int XmElem::SetProperty(uint64_t atom, const BmVariant& value) {
  if (NativeMemberHandler setter = XmElemSetterTable.Find(atom)) {
    VariantArray args;
    // Setters share the signature of method handlers, so the value travels as a one-element
    // argument array. The array is freed before the status is examined, on success and failure
    // alike.
    if (int status = AppendVariantCopy(&args, value)) return status;
    BmVariant ignored;
    int status = setter(this, &args, nullptr, &ignored);
    FreeVariantArray(&args);
    if (status != 15) return status;
  }
  if (XmElem* child = FindChildByName(atom)) {
    if (!EvalExistReq(this, child->FormElem)) return 15;
    if (child->FormElem->IsMultiple()) return 3;
    // A variant child receives the value unchanged, objects included; other types receive its
    // primitive form.
    if (child->FormElem->type == kFormElemVariant) return child->SetValue(value);
    BmVariant primitive = value.GetPrimitive();
    return child->SetValue(primitive);
  }
  const Ref<XmFormElem> member = FormChild(FormElem, atom);
  if (member && member->type == kFormElemMethod) {
    const FormExprRef action = member->settings.method.setValueAction;
    if (!action) return RaiseError("Property is read-only");
    JsEnvironment env;
    int status = MakeDocScopeChain(&env, this);
    if (status == 0) {
      // The action sees the assigned value as the variable NewValue, added after the scope chain
      // is built and before the code runs.
      status = env.AddVariable(MemberNameTable().InternText("NewValue"), BmVariant(value), 0);
    }
    if (status == 0) status = action->RunDiscardResult(&env);
    env.Free();
    return status;
  }
  // A fixed element's attributes are its shared form element's.
  if (!FormElem->dynamic && RestrictedCaller(nullptr)) {
    BmStr text;
    // A restricted caller gets the refusal only for a name that is an attribute; an unknown name
    // stays 15, as for other callers.
    return ReadFormAttr(FormElem, atom, &text) ? kStatusRestricted : 15;
  }
  if (WriteFormAttr(FormElem, atom, value.ToStr())) return 0;
  return 15;
}

int XmElem::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                       const JsSourcePos& position, BmVariant* result) {
  if (NativeMemberHandler method = XmElemMethodTable.Find(atom)) {
    if (RefusedForCaller(XmElemRestrictedMembers, atom, env)) return kStatusRestricted;
    const JsSourcePos* outer = tCallPosition;
    // Only the address is kept, so the position is valid just while the handler runs. The outer
    // pointer is put back on failure too, and before any fall through to the form method.
    tCallPosition = &position;
    int status = method(this, args, env, result);
    tCallPosition = outer;
    if (status != 15) return status;
  }
  return CallFormMethod(atom, args, env, result);
}

int XmElem::CallFormMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                           BmVariant* result) {
  // The Ref holds the method's form element until the runner returns, since the lock is released
  // as soon as FormChild ends.
  const Ref<XmFormElem> held = FormChild(FormElem, atom);
  XmFormElem* method = held.get();
  if (method == nullptr) return 15;
  // A name that exists but is no method gives 3, which sets it apart from the 15 of an unknown
  // name.
  if (method->type != kFormElemMethod) return 3;
  const ElemScriptHooks& hooks = GetElemScriptHooks();
  const auto& flags = method->settings.method;
  ElemMethodRunner runner = hooks.run_form_method;
  // callerEnv wins over the other flags. An oldStyle method takes the old runner only with none of
  // the three excluding flags: oldStyle with runAsync, for example, stays with run_form_method.
  if (flags.callerEnv) {
    runner = hooks.call_elem_method_code_in_class_scope;
  } else if (flags.oldStyle && !flags.paramListDeclared && !flags.runInUi && !flags.runAsync) {
    runner = hooks.call_elem_method_code;
  }
  // A hook that is not set falls back to running the code in the document scope.
  if (runner == nullptr) runner = &RunMethodCodeInDocScope;
  return runner(this, method, args, env, result);
}

bool XmElem::HasMember(uint64_t atom, bool* is_method) {
  if (XmElemGetterTable.Find(atom) != nullptr || XmElemSetterTable.Find(atom) != nullptr) {
    *is_method = false;
    return true;
  }
  // Any child of the form element counts here, whatever its type.
  if (XmElemMethodTable.Find(atom) != nullptr || FormChild(FormElem, atom)) {
    *is_method = true;
    return true;
  }
  return false;
}

bool XmElem::IsArray() { return true; }

int XmElem::GetSize(uint64_t* count) {
  *count = Children.count;
  return 0;
}

int XmElem::GetNext(uint64_t position, BmVariant* out, uint64_t* next) {
  // With three children, positions 0, 1 and 2 succeed and give 1, 2 and 3 as next; position 3
  // returns 4, which ends the walk.
  if (position >= Children.count) return 4;
  Children.data[position]->AddRef();
  out->SetObject(Children.data[position]);
  *next = position + 1;
  return 0;
}

bool XmElem::HasDirectAccess() { return true; }

int XmElem::GetElemByIndex(uint64_t index, BmVariant* out) {
  if (index >= Children.count) return 4;
  out->SetObject(Children.data[index]);
  return 0;
}

int XmElem::SetElemByIndex(uint64_t /*index*/, const BmVariant& /*value*/) { return 3; }
