// The entry points that run a tree and hand its value to the caller.
#include "js_eval_helpers.h"
#include "script/js_active_thread.h"
#include "script/js_cycle_collector.h"
#include "script/js_recursion_guard.h"
#include "script/js_safe_budget.h"
#include "script/js_syntax_node.h"

namespace {

// Relies on the numbering of the node kinds: statements up to kNodeThrow, expressions above it.
bool IsExpressionKind(int32_t kind) { return kind > kNodeThrow; }

}  // namespace

// Replaces an object by its own value in place and gives up the reference held in value. A null
// object, a failed GetValue or an own value that is again an object leaves undefined, so no object
// remains afterwards; other kinds pass unchanged.
void ReduceToScalar(BmVariant* value) {
  if (value->kind != kKindObject) return;
  BmObject* object = value->object;
  if (object == nullptr) {
    value->SetUndefined();
    return;
  }
  BmVariant own;
  // An object's own value that is itself an object is lent: not kept.
  if (object->GetValue(&own) != 0 || own.kind == kKindObject) own.SetUndefined();
  object->Release();
  *value = std::move(own);
}

// An expression is evaluated directly in the caller's environment, while a statement runs in a new
// one set up from it and yields a value only when it ends by return, otherwise undefined. On
// failure result is not written.
int JsSyntaxNode::Run(JsEnvironment* env, BmVariant* result) const {
  // Declared first, so that the objects of an outermost run are examined
  // for cycles after its environment has let them go.
  JsCycleRunScope cycles;
  // The outermost restricted run holds the thread's budget until it ends.
  const SafeRunBudget budget(env);
  // A refused entry was not counted and may return at once; past this line each path has to reach
  // RecursionCountDecrement once.
  if (int status = RecursionCountIncrement(this)) return status;
  if (IsExpressionKind(kind)) {
    BmVariant value;
    JsEnvironment scratch;  // only when there is no caller environment
    int status = EvalExpression(env != nullptr ? env : &scratch, &value);
    RecursionCountDecrement();
    if (status == 0) *result = std::move(value);
    return status;
  }
  JsEnvironment run_env;
  // A failure of Init or of the binding skips the later steps through status instead of returning,
  // so that the level entered above is still left.
  int status = run_env.Init(env);
  if (status == 0) run_env.EnableLookupCache();
  run_env.functionLevel = 1;
  if (status == 0) {
    status = BindActiveThread(env, &run_env);
    if (status == 4) status = 0;  // reached through the parent chain
  }
  if (status == 0) status = ExecStatement(&run_env);
  RecursionCountDecrement();
  if (status != 0) return status;
  if (run_env.completion == kCompletionReturn) {
    *result = std::move(run_env.completionValue);
    run_env.completionValue.SetUndefined();
  } else {
    result->SetUndefined();
  }
  return 0;
}

int JsSyntaxNode::RunDiscardResult(JsEnvironment* env) const {
  OwnedValue value;
  return Run(env, &value.value);
}

// A plain BmVariant is enough here, because ReduceToScalar releases an object the run returned.
int JsSyntaxNode::RunToScalar(JsEnvironment* env, BmVariant* result) const {
  BmVariant value;
  if (int status = Run(env, &value)) return status;
  ReduceToScalar(&value);
  *result = std::move(value);
  return 0;
}

// A null value gives an empty text here, whereas EvalToStr leaves null to ToStr.
int JsSyntaxNode::RunToStr(JsEnvironment* env, BmStr* result) const {
  OwnedValue value;
  if (int status = Run(env, &value.value)) return status;
  *result = value.value.kind == kKindNull ? BmStr() : value.value.ToStr();
  return 0;
}

int JsSyntaxNode::RunToBool(JsEnvironment* env, bool* result) const {
  OwnedValue value;
  if (int status = Run(env, &value.value)) return status;
  bool truth = false;
  if (int status = value.value.ToBool(&truth)) return WithFrame(status, pos);
  *result = truth;
  return 0;
}

// Undefined counts as success with a null pointer; another value without an object, null included,
// is an error. Take hands the object's reference to the caller.
int JsSyntaxNode::RunToOptObject(JsEnvironment* env, BmObject** result) const {
  OwnedValue value;
  if (int status = Run(env, &value.value)) return status;
  if (value.value.kind == kKindUndefined) {
    *result = nullptr;
    return 0;
  }
  if (value.value.kind != kKindObject || value.value.object == nullptr) {
    return RaiseWithFrame("Code does not return an object", pos);
  }
  *result = value.Take().object;
  return 0;
}

// Stricter than RunToOptObject: undefined is an error too, so success means a non-null object.
int JsSyntaxNode::RunToObject(JsEnvironment* env, BmObject** result) const {
  OwnedValue value;
  if (int status = Run(env, &value.value)) return status;
  if (value.value.kind != kKindObject || value.value.object == nullptr) {
    return RaiseWithFrame("Code does not return an object", pos);
  }
  *result = value.Take().object;
  return 0;
}

// Goes straight to EvalExpression, without the recursion level, budget and scratch environment
// that Run adds, so env is passed on even when null.
int JsSyntaxNode::EvalToScalar(JsEnvironment* env, BmVariant* result) const {
  BmVariant value;
  if (int status = EvalExpression(env, &value)) return status;
  ReduceToScalar(&value);
  *result = std::move(value);
  return 0;
}

int JsSyntaxNode::EvalToStr(JsEnvironment* env, BmStr* result) const {
  OwnedValue value;
  if (int status = EvalExpression(env, &value.value)) return status;
  *result = value.value.ToStr();
  return 0;
}
