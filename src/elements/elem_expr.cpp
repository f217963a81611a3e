/*
 * Runs the code attached to form elements: preprocessing of new values, on-demand values, update
 * actions and restrictions. Each run builds a fresh environment through MakeDocScopeChain, binds
 * the value under test where there is one, and turns the outcome into a status. Two guards stop
 * code from re-entering itself, one list per thread for on-demand values and one per document for
 * update actions. Code is not to run while a form definition is locked, so it is either collected
 * first or run under a pause.
 */
#include "elements/elem_expr.h"

#include <algorithm>
#include <vector>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "elements/xm_doc_face.h"
#include "elements/xm_elem.h"
#include "forms/form_definition_guard.h"
#include "forms/form_expr.h"
#include "forms/xm_form_elem.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"
#include "script/js_syntax_node.h"

// Runs code with one extra scope object on top of the caller's environment, or of the global one
// when caller is null. The environment is freed on the failure path too.
int RunWithScopeObject(const JsSyntaxNode& code, JsEnvironment* caller, BmObject* object,
                       BmVariant* out) {
  FormDefinitionPause pause;  // code never runs under a definition lock
  JsEnvironment env;
  int status = env.Init(caller != nullptr ? caller : &GlobalEnvironment());
  if (status == 0) status = env.scopeObjects.Append(object);
  if (status == 0) status = code.Run(&env, out);
  env.Free();
  return status;
}

// Builds the chain from the document definition object, if any, then the global scope objects,
// then object itself, which also becomes this. A null object, such as the parent of a root
// element, gives a chain without this.
int MakeDocScopeChain(JsEnvironment* env, BmObject* object) {
  if (int status = env->Init(&GlobalEnvironment())) return status;
  if (BmObject* doc_def = DocDefObject()) {
    if (int status = env->scopeObjects.Append(doc_def)) return status;
  }
  if (int status = env->AddGlobalScopeObjects()) return status;
  if (object != nullptr) {
    if (int status = env->scopeObjects.Append(object)) return status;
    env->thisObject = object;
  }
  return 0;
}

namespace {

// The chain of element (or of no element), with one variable bound.
int MakeChainWithVariable(JsEnvironment* env, XmElem* element, const char* name,
                          const BmVariant& value) {
  if (int status = MakeDocScopeChain(env, element)) return status;
  return env->AddVariable(MemberNameTable().InternText(name), BmVariant(value), 0);
}

// EXPR-FROM-SELF runs in the element's own chain, everything else in the
// parent's.
XmElem* ExprScopeOf(XmElem* element) {
  return element->FormElem->exprFromSelf ? element : element->Parent;
}

}  // namespace

// Filters a value before it is stored. An undefined result means "no change": with v = 5, code
// that yields nothing leaves 5 and code that yields 7 gives 7, so an expression cannot clear a
// value by returning undefined.
int EvalPreprocessExpr(XmElem* element, const BmVariant& v, BmVariant* w) {
  const FormExpr* code = element->FormElem->preprocessExpr.get();
  if (code == nullptr) {
    *w = v;
    return 0;
  }
  JsEnvironment env;
  BmVariant result;
  int status = MakeChainWithVariable(&env, element->Parent, "NewValue", v);
  if (status == 0) status = code->RunToScalar(&env, &result);
  if (status != 0) return status;
  *w = result.kind == kKindUndefined ? v : result;
  return 0;
}

int EvalOnDemandExpr(XmElem* element, BmVariant* out) {
  const FormExpr* code = element->FormElem->expr.get();
  if (code == nullptr) {
    out->SetUndefined();
    return 0;
  }
  // An expression that reads its own element would evaluate itself again
  // without end: the elements being evaluated on this thread are refused.
  thread_local std::vector<XmElem*> running;
  // Catches indirect loops as well: if A reads B and B reads A, the second evaluation of A fails.
  // Other threads have their own list and may evaluate the same element at the same time.
  if (std::find(running.begin(), running.end(), element) != running.end()) {
    return RaiseError("On-demand expression refers to its own element");
  }
  // Nothing may return between this and pop_back, or the element would stay listed and be refused
  // on this thread from then on.
  running.push_back(element);
  JsEnvironment env;
  int status = MakeDocScopeChain(&env, ExprScopeOf(element));
  if (status == 0) status = code->RunToScalar(&env, out);
  env.Free();
  running.pop_back();
  return status;
}

int RunUpdateAction(XmElem* element) {
  // A counted copy, so the code outlives a change of the form element made while the action runs.
  const FormExprRef code = element->FormElem->updateAction;
  if (!code) return 0;
  XmDocFace* doc = element->FindDocument();
  if (doc == nullptr) return 0;
  TArray<XmElem*>& running = doc->RunningUpdateActions;
  // An action already running for this element is skipped quietly with 0, unlike the error for
  // on-demand values, because an action that sets its own element would otherwise start itself
  // again.
  for (uint64_t i = 0; i < running.count; ++i) {
    if (running.data[i] == element) return 0;
  }
  uint64_t slot = running.count;
  if (int status = running.Append(element)) return status;
  JsEnvironment env;
  int status = MakeDocScopeChain(&env, element->Parent);
  if (status == 0) {
    // A parsed tree is executed as a statement and needs its own pause; without a tree the
    // expression object runs itself.
    const JsSyntaxNode* tree = code->Tree();
    if (tree != nullptr) {
      FormDefinitionPause pause;
      status = tree->ExecStatement(&env);
    } else {
      status = code->RunDiscardResult(&env);
    }
  }
  env.Free();
  // Nested actions have removed their own entries by now.
  if (slot < running.count && running.data[slot] == element) running.Erase(slot);
  return status;
}

namespace {

// The restriction children of form_elem, each with its code and title,
// taken under the definition lock: the code then runs without it.
struct Restriction {
  FormExprRef code;
  BmStr title;
};

// The guard lasts until this function returns, so only copies leave it: the code reference and the
// title stay valid even if the form changes while the restrictions run.
void CollectRestrictions(XmFormElem* form_elem, std::vector<Restriction>* out) {
  FormReadGuard guard(form_elem);
  for (const XmFormElem* child : form_elem->children) {
    if (child->type == kFormElemRestriction && child->expr) {
      out->push_back(Restriction{child->expr, child->title});
    }
  }
}

}  // namespace

// Tests candidate against the restrictions in form order, each in a fresh environment with the
// candidate bound as Value. The first that fails or answers false ends the check, and its title
// becomes the error text.
int XmElem::CheckRestrictions(const BmVariant& candidate) {
  if (FormElem->children.count == 0) return 0;  // most values: no lock taken
  std::vector<Restriction> restrictions;
  CollectRestrictions(FormElem, &restrictions);
  for (const Restriction& restriction : restrictions) {
    JsEnvironment env;
    BmVariant result;
    int status = MakeChainWithVariable(&env, this, "Value", candidate);
    if (status == 0) status = restriction.code->Run(&env, &result);
    if (status != 0) return status;
    bool passed = false;
    int bool_status = result.ToBool(&passed);
    // Released before either exit below, so a result that cannot be read as a boolean is given up
    // too.
    ReleaseValueObject(result);
    if (bool_status != 0) {
      // The code itself ran without error, so its position is added to the call stack by hand to
      // show where the bad result came from.
      PushCallStackFrame(bool_status, restriction.code->Position(), 0, 0);
      return bool_status;
    }
    if (!passed) return RaiseError(restriction.title);
  }
  return 0;
}
