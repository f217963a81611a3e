// Statement nodes. There is no block scope: every statement of a run or a
// call works on the one environment it was given, and break, continue and
// return travel as that environment's completion, not as a status.
#include <cstring>
#include <string>

#include "base/bm_error_info.h"
#include "base/name_atom_table.h"
#include "base/status_code.h"
#include "js_class_test.h"
#include "js_code.h"
#include "js_eval_helpers.h"
#include "script/js_object.h"
#include "script/js_recursion_guard.h"
#include "script/js_safe_budget.h"
#include "script/js_syntax_node.h"
#include "script/js_token.h"

namespace {

// Evaluates a condition; absent conditions are true.
int EvalCondition(const JsSyntaxNode* node, JsEnvironment* env, bool* truth) {
  if (node == nullptr) {
    *truth = true;
    return 0;
  }
  return node->EvalTruth(env, truth);
}

// RaiseError of a message that the error takes over (emptied here).
int RaiseTaking(BmStr* message) {
  BmErrorInfo* error = BmErrorInfo::New(kStatusRaised);
  if (error == nullptr) return kStatusNotSupported;
  error->message = std::move(*message);
  error->user_error = 0;
  error->final_user_error = 0;
  SetThreadError(error);
  error->Release();
  return kStatusRaised;
}

}  // namespace

int BindCaughtError(JsEnvironment* env, uint64_t name, int status, JsVariable** variable) {
  BmErrorInfo* error = GetThreadError(status);
  BmVariant caught;
  if (error != nullptr) {
    caught.SetObject(error);
  } else {
    caught.SetNull();
  }
  status = env->AddVariable(name, caught, 0, variable);  // adds its own reference
  SetThreadError(nullptr);
  return status;
}

void RemoveFrameVariable(JsEnvironment* env, JsVariable* variable) {
  // A catch variable, the usual one here, is the newest record.
  for (uint64_t i = env->variables.count; i-- > 0;) {
    if (env->variables[i] != variable) continue;
    if (variable->value.kind == kKindObject && variable->value.object != nullptr &&
        variable->value.object->RefCount() == 1 &&
        IsExactType<BmErrorInfo>(variable->value.object)) {
      // A caught error that nobody else holds goes now. Its call stack is
      // let go first: released from inside the error's delete it would wait
      // in the queue of nested deletes, whose block costs more than the
      // rest of the release.
      auto* error = static_cast<BmErrorInfo*>(variable->value.object);
      if (BmCallStack* stack = error->call_stack) {
        error->call_stack = nullptr;
        stack->Release();
      }
    }
    ReleaseValueObject(variable->value);
    JsEnvironment::DeleteVariableRange(&env->variables, i, i);
    env->variables.Erase(i);
    return;
  }
}

int JsSyntaxNode::ExecStatement(JsEnvironment* env) const {
  // A block of one statement is parsed to the statement itself (a method
  // body `{ return x; }` is a bare return), so any statement runs compiled,
  // not only lists. A function node's compiled form is its body's, which is
  // not what running the node as a statement does.
  if (int status = StackHeadroomTest(this)) return status;
  if (kind != kNodeFunction) {
    if (const JsCompiledCode* unit = CompiledForm()) {
      JsCodeSlots slots;
      if (int status = slots.Start(unit->slotCount)) return status;
      return RunCompiledCode(unit, env, slots.data());
    }
  }
  return ExecTree(env);
}

int JsSyntaxNode::ExecTree(JsEnvironment* env) const {
  switch (kind) {
    case kNodeStatementList:
      return ExecList(env);
    case kNodeVar:
      return ExecVar(env);
    case kNodeIf: {
      bool truth = false;
      if (int status = EvalCondition(expr.node, env, &truth)) return status;
      const JsSyntaxNode* branch = truth ? left : right;
      return branch == nullptr ? 0 : branch->ExecTree(env);
    }
    case kNodeSwitch:
      return ExecSwitch(env);
    case kNodeFor:
      return ExecFor(env);
    case kNodeForIn:
      return ExecForIn(env);
    case kNodeWhile:
      return ExecWhile(env);
    case kNodeDoWhile:
      return ExecDo(env);
    case kNodeWith:
      return ExecWith(env);
    case kNodeTry:
      return ExecTry(env);
    case kNodeBreak:
      if (!env->inLoop && !env->inSwitch) return RaiseWithFrame("'break' outside a loop", pos);
      env->completion = kCompletionBreak;
      return 0;
    case kNodeContinue:
      if (!env->inLoop) return RaiseWithFrame("'continue' outside a loop", pos);
      env->completion = kCompletionContinue;
      return 0;
    case kNodeReturn:
      return ExecReturn(env);
    case kNodeThrow:
      return ExecThrow(env);
    case kNodeClass:
      return RaiseWithFrame("Code is not an expression", pos);
    default: {
      OwnedValue dropped;
      return EvalExpression(env, &dropped.value);
    }
  }
}

int JsSyntaxNode::ExecExpressionOrStatement(JsEnvironment* env) const {
  if (kind >= kNodeComma && kind != kNodeClass) {
    // What ExecStatement does with an expression, one dispatch sooner; a
    // compound assignment is told that its value is not read.
    if (kind == kNodeCompoundAssign) return EvalCompoundAssign(env, nullptr);
    OwnedValue dropped;
    if (kind == kNodeOperator && (expr.code == kOpPreInc || expr.code == kOpPreDec ||
                                  expr.code == kOpPostInc || expr.code == kOpPostDec)) {
      return EvalIncDec(env, &dropped.value);
    }
    return EvalExpression(env, &dropped.value);
  }
  return ExecTree(env);
}

int JsSyntaxNode::ExecList(JsEnvironment* env) const {
  for (uint64_t i = 0; i < items.count; ++i) {
    if (int status = items[i]->ExecExpressionOrStatement(env)) return status;
    if (env->completion != kCompletionNormal) return 0;
  }
  return 0;
}

int JsSyntaxNode::ExecVar(JsEnvironment* env) const {
  for (const JsVarDecl* decl : declarations) {
    if (FindOwnVariable(env, decl->name) != nullptr) {
      std::string message = "Variable " + NameOf(decl->name) + " already declared";
      return RaiseWithFrame(message.c_str(), pos);
    }
    JsVariable* variable = nullptr;
    if (int status = env->AddVariable(decl->name, BmVariant(), 0, &variable)) return status;
    if (decl->init == nullptr) continue;
    // The record may move in memory only with the list's block, not itself,
    // so the value is filled in place.
    BmVariant value;
    if (int status = decl->init->EvalExpression(env, &value)) return status;
    variable = FindOwnVariable(env, decl->name);
    if (variable == nullptr) {
      ReleaseValueObject(value);
      continue;
    }
    ReleaseValueObject(variable->value);
    variable->value = std::move(value);
  }
  return 0;
}

int JsSyntaxNode::ExecReturn(JsEnvironment* env) const {
  if (!env->functionLevel) return RaiseWithFrame("'return' outside a function", pos);
  OwnedValue value;
  if (expr.node != nullptr) {
    if (int status = expr.node->EvalExpression(env, &value.value)) return status;
  }
  MoveValueInto(&env->completionValue, value.Take());
  env->completion = kCompletionReturn;
  return 0;
}

int JsSyntaxNode::ExecSwitch(JsEnvironment* env) const {
  BmVariant subject;
  if (int status = expr.node->EvalToScalar(env, &subject)) return status;
  uint64_t start = items.count;
  bool found = false;
  for (const JsCaseLabel* label : caseLabels) {
    if (subject.Equals(label->value)) {
      start = label->index;
      found = true;
      break;
    }
  }
  if (!found) {
    if (!hasDefault) return 0;
    start = defaultIndex;
  }
  FlagScope in_switch(&env->inSwitch);
  env->completion = kCompletionNormal;
  for (uint64_t i = start; i < items.count; ++i) {
    if (int status = items[i]->ExecTree(env)) return status;
    if (env->completion != kCompletionNormal) break;
  }
  if (env->completion == kCompletionBreak) env->completion = kCompletionNormal;
  return 0;
}

int JsSyntaxNode::ExecLoopBodyWith(JsEnvironment* env, bool* stop, const JsCode* code,
                                   JsCodeFrame* frame) const {
  *stop = false;
  if (env->restricted != 0) [[unlikely]] {
    if (int status = PollSafeBudget()) return status;
  }
  env->completion = kCompletionNormal;
  if (code != nullptr) {
    FlagScope in_loop(&env->inLoop);
    if (int status = code->run(code, frame, nullptr)) return status;
  } else if (body != nullptr) {
    FlagScope in_loop(&env->inLoop);
    if (int status = body->ExecExpressionOrStatement(env)) return status;
  }
  if (env->completion == kCompletionReturn) {
    *stop = true;
  } else if (env->completion == kCompletionBreak) {
    env->completion = kCompletionNormal;
    *stop = true;
  } else {
    env->completion = kCompletionNormal;
  }
  return 0;
}

int JsSyntaxNode::ExecFor(JsEnvironment* env) const {
  if (left != nullptr) {
    if (int status = left->ExecTree(env)) return status;
  }
  for (;;) {
    bool truth = false;
    if (int status = EvalCondition(expr.node, env, &truth)) return status;
    if (!truth) return 0;
    bool stop = false;
    if (int status = ExecLoopBody(env, &stop)) return status;
    if (stop) return 0;
    if (right != nullptr) {
      if (int status = right->ExecExpressionOrStatement(env)) return status;
      env->completion = kCompletionNormal;
    }
  }
}

int JsSyntaxNode::ExecWhile(JsEnvironment* env) const {
  for (;;) {
    bool truth = false;
    if (int status = EvalCondition(expr.node, env, &truth)) return status;
    if (!truth) return 0;
    bool stop = false;
    if (int status = ExecLoopBody(env, &stop)) return status;
    if (stop) return 0;
  }
}

int JsSyntaxNode::ExecDo(JsEnvironment* env) const {
  for (;;) {
    bool stop = false;
    if (int status = ExecLoopBody(env, &stop)) return status;
    if (stop) return 0;
    bool truth = false;
    if (int status = EvalCondition(expr.node, env, &truth)) return status;
    if (!truth) return 0;
  }
}

int JsSyntaxNode::ExecForIn(JsEnvironment* env) const {
  return ExecForInWith(env, nullptr, nullptr, nullptr);
}

int JsSyntaxNode::ExecForInWith(JsEnvironment* env, const JsCode* collection_code,
                                const JsCode* body_code, JsCodeFrame* frame) const {
  OwnedValue collection;
  if (int status = collection_code != nullptr
                       ? collection_code->run(collection_code, frame, &collection.value)
                       : right->EvalExpression(env, &collection.value)) {
    return status;
  }
  if (collection.value.kind != kKindObject || collection.value.object == nullptr) {
    return RaiseWithFrame("Expression is not an array", pos);
  }
  BmObject* object = collection.value.object;
  const uint64_t atom = expr.atom;
  if (FindOwnVariable(env, atom) == nullptr) {
    if (int status = env->AddVariable(atom, BmVariant(), 0)) return status;
  }
  // The body may add variables, which may move the list's block but never
  // a record; the record is still looked up afresh in case the body
  // removed it (a catch variable of the same name).
  auto set_variable = [env, atom](BmVariant&& value) {
    JsVariable* variable = FindOwnVariable(env, atom);
    if (variable == nullptr) {
      ReleaseValueObject(value);
      return;
    }
    ReleaseValueObject(variable->value);
    variable->value = std::move(value);
    value.SetUndefined();
  };

  if (IsScriptClass(object, "JsObject")) {
    auto* plain = static_cast<JsObject*>(object);
    set_variable(BmVariant());
    for (uint64_t i = 0; i < plain->members.Count(); ++i) {
      BmVariant name;
      name.SetString(MemberNameTable().GetName(plain->members[i]->Name()));
      set_variable(std::move(name));
      bool stop = false;
      if (int status = ExecLoopBodyWith(env, &stop, body_code, frame)) return status;
      if (stop) return 0;
    }
    return 0;
  }

  BmObject* enumerator = nullptr;
  if (int failed = object->GetEnumerator(&enumerator); failed != 0 || enumerator == nullptr) {
    int status = failed != 0 ? RaiseErrorWithInner("Unable to obtain object enumerator", failed)
                             : RaiseError("Unable to obtain object enumerator");
    return WithFrame(status, pos);
  }
  int status = 0;
  if (!enumerator->IsArray()) {
    status = RaiseWithFrame("Expression is not an array", pos);
  } else {
    uint64_t position = 0;
    for (;;) {
      BmVariant element;
      uint64_t next = 0;
      if (int end = enumerator->GetNext(position, &element, &next)) {
        if ((status = EnumerationFailure(end)) != 0) status = WithFrame(status, pos);
        break;
      }
      set_variable(std::move(element));
      position = next;
      bool stop = false;
      if ((status = ExecLoopBodyWith(env, &stop, body_code, frame)) != 0 || stop) break;
    }
  }
  enumerator->Release();
  return status;
}

int JsSyntaxNode::ExecWith(JsEnvironment* env) const {
  OwnedValue subject;
  if (int status = expr.node->EvalExpression(env, &subject.value)) return status;
  if (subject.value.kind != kKindObject || subject.value.object == nullptr) {
    return body == nullptr ? 0 : body->ExecTree(env);
  }
  const uint64_t index = env->scopeObjects.count;
  if (int status = env->scopeObjects.Append(subject.value.object)) return status;
  int status = body == nullptr ? 0 : body->ExecTree(env);
  if (index < env->scopeObjects.count) env->scopeObjects.Erase(index);
  return status;
}

int JsSyntaxNode::ExecTryWith(JsEnvironment* env, const JsCode* code, JsCodeFrame* frame) const {
  // A part runs from its code when the statement is compiled.
  auto run = [env, frame](const JsSyntaxNode* part, const JsCode* compiled) {
    if (frame != nullptr) return compiled == nullptr ? 0 : compiled->run(compiled, frame, nullptr);
    return part == nullptr ? 0 : part->ExecTree(env);
  };
  SetThreadError(nullptr);
  int status = run(body, code != nullptr ? code->a : nullptr);
  if (status == 0) return run(right, code != nullptr ? code->c : nullptr);
  if (SafeBudgetSpent()) return status;  // the run's time is over: no catch holds it

  JsVariable* variable = nullptr;
  if ((status = BindCaughtError(env, expr.atom, status, &variable)) != 0) return status;
  status = run(left, code != nullptr ? code->b : nullptr);
  RemoveFrameVariable(env, variable);
  return status;
}

int JsSyntaxNode::ExecThrow(JsEnvironment* env) const {
  BmVariant thrown;
  if (int status = expr.node->EvalExpression(env, &thrown)) return status;
  return ThrowValue(&thrown);
}

int JsSyntaxNode::ThrowValue(BmVariant* taken) const {
  OwnedValue thrown;
  thrown.value = std::move(*taken);
  taken->SetUndefined();
  int status = 0;
  if (thrown.value.kind == kKindObject && thrown.value.object != nullptr &&
      thrown.value.object->IsClass("BmErrorInfo")) {
    auto* error = static_cast<BmErrorInfo*>(thrown.value.object);
    SetThreadError(error);
    status = error->code;
  } else {
    // A thrown text is the message itself: its bytes move into the error
    // instead of being copied twice on the way.
    BmStr converted;
    if (thrown.value.kind != kKindString) converted = thrown.value.ToStr();
    BmStr& text = thrown.value.kind == kKindString ? thrown.value.text : converted;
    BmStr cancelled = GetStatusText(kStatusCancelled);
    if (text.length == cancelled.length &&
        memcmp(text.Text(), cancelled.Text(), text.length) == 0) {
      status = kStatusCancelled;
    } else {
      status = RaiseTaking(&text);
    }
  }
  return WithFrame(status, pos);
}
