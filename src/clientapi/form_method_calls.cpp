/*
 * Runs a form method's code on an element in a script environment made for that one call. The
 * three calls set up scopes, parameters and ActiveThread in their own ways, then share
 * RunBoundCode; a failing step skips the later ones, but the environment is still freed.
 * RunBoundCode holds the document's expression updates off through DocExprUpdatesOff and refreshes
 * the values once after success.
 */
#include "clientapi/form_method_calls.h"

#include "base/name_atom_table.h"
#include "base/status_code.h"
#include "elements/elem_expr.h"
#include "elements/xm_doc_face.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "script/js_active_thread.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"

DocExprUpdatesOff::DocExprUpdatesOff(XmElem* element) {
  if (element == nullptr) return;
  doc_ = element->FindDocument();
  if (doc_ == nullptr) return;
  // The old value is saved, not assumed to be on. In a nested run on the same document the inner
  // object saves 0 and restores 0, so updates stay off until the outer one ends.
  saved_ = doc_->AutoEval;
  doc_->AutoEval = 0;
}

void DocExprUpdatesOff::Restore() {
  // Makes the destructor's call do nothing after an explicit Restore, so a later change to
  // AutoEval is not overwritten.
  if (restored_) return;
  restored_ = true;
  if (doc_ != nullptr) doc_->AutoEval = saved_;
}

int BindRunActiveThread(JsEnvironment* caller, JsEnvironment* env) {
  if (caller == nullptr) return BindActiveThread(nullptr, env);
  JsVariable* variable = caller->FindVariable(ActiveThreadAtom());
  if (variable == nullptr) return 0;
  return env->AddVariable(ActiveThreadAtom(), variable->value, 0);
}

namespace {

// Parameters up to the shorter of the two lists; with bind_missing the
// rest of the parameters as undefined.
int BindParams(JsEnvironment* env, XmFormElem* method, VariantArray* args, bool bind_missing) {
  const uint64_t given = args != nullptr ? args->count : 0;
  for (uint64_t i = 0; i < method->methodParams.Count(); ++i) {
    // With three parameters and one argument, bind_missing adds the other two as undefined;
    // without it binding stops after the first. Surplus arguments are ignored.
    if (i >= given && !bind_missing) break;
    BmVariant value;
    if (i < given) value = *args->data[i];
    if (int status = env->AddVariable(method->methodParams[i]->name, value, 0)) return status;
  }
  return 0;
}

// Steps shared by the direct calls once env is bound: the code with the
// document's updates off, 15 as 3, and the recomputation after success.
int RunBoundCode(JsEnvironment* env, XmElem* element, XmFormElem* method, BmVariant* result) {
  DocExprUpdatesOff updates(element);
  int status = 0;
  // A method without code counts as a success: result is left as it was and the document is still
  // refreshed.
  if (method->expr) status = method->expr->Run(env, result);
  updates.Restore();
  if (status == kStatusNoMember) return 3;
  if (status != 0) return status;
  // The updates are back on by now. A failure to recompute is dropped, so the method's own success
  // stands.
  if (XmDocFace* doc = updates.doc()) (void)doc->RefreshExprValues(nullptr);
  return 0;
}

}  // namespace

int CallMethodCode(XmElem* element, XmFormElem* method, VariantArray* args, BmObject* request,
                   BmVariant* result) {
  JsEnvironment env;
  int status = MakeDocScopeChain(&env, element);
  if (status == 0) {
    // Without a request the name is still bound, as undefined, so the code can test it.
    BmVariant value;
    if (request != nullptr) value.SetObject(request);
    status = env.AddVariable(MemberNameTable().InternText("Request"), value, 0);
  }
  if (status == 0) status = BindParams(&env, method, args, true);
  if (status == 0) status = BindActiveThread(nullptr, &env);
  if (status == 0) status = RunBoundCode(&env, element, method, result);
  env.Free();
  return status;
}

int CallElemMethodCode(XmElem* element, XmFormElem* method, VariantArray* args,
                       JsEnvironment* caller, BmVariant* result) {
  JsEnvironment env;
  int status = MakeDocScopeChain(&env, element);
  if (status == 0) status = BindParams(&env, method, args, false);
  if (status == 0) status = BindRunActiveThread(caller, &env);
  if (status == 0) status = RunBoundCode(&env, element, method, result);
  env.Free();
  return status;
}

int CallElemMethodCodeInClassScope(XmElem* element, XmFormElem* method, VariantArray* args,
                                   JsEnvironment* caller, BmVariant* result) {
  JsEnvironment env;
  int status = env.Init(caller != nullptr ? caller : &GlobalEnvironment());
  // With a caller the new environment is its child and inherits its scopes; without one the
  // document definitions and global scope objects must be added here, before the element.
  if (status == 0 && caller == nullptr) {
    if (BmObject* def = DocDefObject()) status = env.scopeObjects.Append(def);
    if (status == 0) status = env.AddGlobalScopeObjects();
  }
  if (status == 0) status = env.scopeObjects.Append(element);
  if (status == 0) status = BindParams(&env, method, args, false);
  if (status == 0) status = BindRunActiveThread(caller, &env);
  if (status == 0) status = RunBoundCode(&env, element, method, result);
  env.Free();
  return status;
}
