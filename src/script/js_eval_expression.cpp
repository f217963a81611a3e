// Expression nodes: assignments, operators, comparisons, literals and
// function declarations. Reference paths are in js_eval_path.cpp.
#include <cstring>
#include <string>

#include "base/name_atom_table.h"
#include "js_class_test.h"
#include "js_eval_helpers.h"
#include "script/js_array.h"
#include "script/js_class_declaration.h"
#include "script/js_func_object.h"
#include "script/js_object.h"
#include "script/js_operators.h"
#include "script/js_reference.h"
#include "script/js_standard_environments.h"
#include "script/js_syntax_node.h"
#include "script/js_token.h"

namespace {

// The right operand of a binary operator, evaluated only when asked.
class NodeOperand final : public JsOperand {
 public:
  NodeOperand(const JsSyntaxNode* node, JsEnvironment* env) : node_(node), env_(env) {}
  int Evaluate(BmVariant* out) override { return node_->EvalExpression(env_, out); }

 private:
  const JsSyntaxNode* node_;
  JsEnvironment* env_;
};

}  // namespace

int JsSyntaxNode::EvalExpression(JsEnvironment* env, BmVariant* result) const {
  switch (kind) {
    case kNodeComma: {
      OwnedValue value;
      for (const JsSyntaxNode* item : items) {
        value.Reset();
        if (int status = item->EvalExpression(env, &value.value)) return status;
      }
      value.TakeInto(result);
      return 0;
    }
    case kNodeAssign:
      return EvalAssign(env, result);
    case kNodeCompoundAssign:
      return EvalCompoundAssign(env, result);
    case kNodeConditional: {
      OwnedValue condition;
      if (int status = expr.node->EvalExpression(env, &condition.value)) return status;
      const JsSyntaxNode* branch = condition.value.IsTrue() ? left : right;
      return branch->EvalExpression(env, result);
    }
    case kNodeOperator:
      return EvalOperator(env, result);
    case kNodeComparison:
      return EvalComparison(env, result);
    case kNodeFunction:
      return DeclareFunction(env, result);
    case kNodeArray:
      return EvalArrayLiteral(env, result);
    case kNodeObject:
      return EvalObjectLiteral(env, result);
    case kNodeLiteral:
      *result = value;
      return 0;
    case kNodePath:
      return EvalPath(env, result);
    default:
      return RaiseError("Code is not an expression");
  }
}

int JsSyntaxNode::EvalAssign(JsEnvironment* env, BmVariant* result) const {
  OwnedValue value;
  if (int status = right->EvalExpression(env, &value.value)) return status;
  return AssignValue(env, &value.value, result);
}

int JsSyntaxNode::AssignValue(JsEnvironment* env, BmVariant* taken, BmVariant* result) const {
  OwnedValue value;
  value.value = std::move(*taken);
  taken->SetUndefined();
  JsReference ref;
  if (left->kind != kNodePath) return RaiseWithFrame("l-value required", pos);
  if (JsVariable* variable = left->FindSimpleVariable(env)) {
    ref.SetVariable(variable);
  } else if (JsObject* owner = left->FindMemberOwner(env)) {
    // What StoreReference does for a plain object, on the borrowed object.
    (void)owner->JsObject::SetProperty(left->path[1]->name, value.value);
    value.TakeInto(result);
    return 0;
  } else if (left->path.count == 1 && left->path[0]->elemKind == kPathName) {
    if (left->ResolvePath(env, true, &ref) != 0) {
      JsVariable* variable = nullptr;
      if (int status = env->AddVariable(left->path[0]->name, BmVariant(), 0, &variable)) {
        return status;
      }
      ref.SetVariable(variable);
    }
  } else if (int status = left->ResolvePath(env, false, &ref)) {
    return status;
  }
  if (int status = StoreReference(&ref, value.value)) return status;
  value.TakeInto(result);
  return 0;
}

int JsSyntaxNode::ReadStoreTarget(const JsSyntaxNode* path, JsEnvironment* env, JsReference* target,
                                  BmVariant* current) const {
  if (JsVariable* variable = path->FindSimpleVariable(env)) {
    target->SetVariable(variable);
    *current = variable->value;
    AddValueRef(*current);
    return 0;
  }
  if (int status = path->ResolvePath(env, false, target)) return status;
  if (target->kind == JsReference::kValue) {
    target->Clear();
    return RaiseWithFrame("l-value required", pos);
  }
  // The read and the store that follows are both marked as the path's
  // reads are, so `o.x += 1` asks a setter who writes just as `o.x = 1` does.
  return PeekReference(*target, current);
}

// `s += t` on a string variable s and a string t whose value nobody reads:
// the text grows in place (the allocator often extends the block) instead
// of being copied whole into a new one; the bytes are those "+" makes.
// False sends the caller to the general road (another kind, t being s
// itself, or no memory).
bool AppendTextInPlace(JsVariable* variable, const BmVariant& right, int* status) {
  if (variable->value.kind != kKindString || right.kind != kKindString ||
      &right == &variable->value) {
    return false;
  }
  BmStr& text = variable->value.text;
  const uint64_t old = text.length;
  const uint64_t added = right.text.length;
  if (old + added >= kMaxBufferBytes) {
    *status = 5;  // what the concatenation answers before allocating
    return true;
  }
  *status = 0;
  if (added == 0) return true;
  if (text.SetLength(old + added) != 0) return false;
  memcpy(text.data + old, right.text.Text(), added);
  return true;
}

int JsSyntaxNode::EvalCompoundAssign(JsEnvironment* env, BmVariant* result) const {
  if (left->kind != kNodePath) return RaiseWithFrame("l-value required", pos);
  JsVariable* variable = left->FindSimpleVariable(env);
  if (variable != nullptr) {
    // Both operands read without effect: two integers under "+", "-" and
    // "*" need none of the general rules, and a text may grow in place.
    if (const BmVariant* plain = right->PeekPlainValue(env)) {
      int64_t out = 0;
      if (variable->value.kind == kKindInteger && plain->kind == kKindInteger &&
          IntegerArithmeticFast(expr.code, variable->value.integer, plain->integer, &out)) {
        variable->value.integer = out;
        if (result != nullptr) result->SetInteger(out);
        return 0;
      }
      int status = 0;
      if (result == nullptr && expr.code == kOpAdd && AppendTextInPlace(variable, *plain, &status)) {
        return status;
      }
    }
  }
  OwnedValue discarded;
  if (result == nullptr) result = &discarded.value;
  JsReference target;
  OwnedValue current;
  if (variable != nullptr && variable->value.kind == kKindInteger) {
    // An integer variable: every operator evaluates the right operand next.
    // The record outlives the right operand, as the reference would.
    current.value.SetInteger(variable->value.integer);
    OwnedValue operand;
    if (int status = right->EvalExpression(env, &operand.value)) return status;
    int64_t out = 0;
    if (operand.value.kind == kKindInteger &&
        IntegerArithmeticFast(expr.code, current.value.integer, operand.value.integer, &out)) {
      ReleaseValueObject(variable->value);
      variable->value.SetInteger(out);
      result->SetInteger(out);
      return 0;
    }
    target.SetVariable(variable);
    OwnedValue combined;
    if (int status = EvalBinaryValues(expr.code, current.value, operand.value, right->pos,
                                      &combined.value)) {
      return status;
    }
    if (int status = StoreReference(&target, combined.value)) return status;
    combined.TakeInto(result);
    return 0;
  }
  if (int status = ReadStoreTarget(left, env, &target, &current.value)) return status;
  NodeOperand operand(right, env);
  OwnedValue combined;
  if (int status =
          EvalBinaryOperator(expr.code, current.value, operand, right->pos, &combined.value)) {
    return status;
  }
  if (int status = StoreReference(&target, combined.value)) return status;
  combined.TakeInto(result);
  return 0;
}

int JsSyntaxNode::EvalIncDec(JsEnvironment* env, BmVariant* result) const {
  const JsSyntaxNode* operand = body;
  if (operand == nullptr || operand->kind != kNodePath) {
    return RaiseWithFrame("Invalid operator usage", pos);
  }
  const bool up = expr.code == kOpPreInc || expr.code == kOpPostInc;
  const bool prefix = expr.code == kOpPreInc || expr.code == kOpPreDec;
  if (JsVariable* variable = operand->FindSimpleVariable(env);
      variable != nullptr && variable->value.kind == kKindInteger) {
    // In place: what the read, the integer step and the store below do.
    const int64_t old = variable->value.integer;
    const int64_t updated =
        static_cast<int64_t>(static_cast<uint64_t>(old) + (up ? 1u : static_cast<uint64_t>(-1)));
    variable->value.integer = updated;
    result->SetInteger(prefix ? updated : old);
    return 0;
  }
  JsReference target;
  OwnedValue current;
  if (int status = ReadStoreTarget(operand, env, &target, &current.value)) return status;
  return StepStored(&target, current.value, result);
}

int JsSyntaxNode::StepStored(JsReference* target, const BmVariant& current,
                             BmVariant* result) const {
  const bool up = expr.code == kOpPreInc || expr.code == kOpPostInc;
  const bool prefix = expr.code == kOpPreInc || expr.code == kOpPreDec;
  // An integer is its own primitive; the copy is spared for the common case.
  BmVariant old;
  if (current.kind == kKindInteger) {
    old.SetInteger(current.integer);
  } else {
    old = current.GetPrimitive();
  }
  BmVariant updated;
  if (old.kind == kKindInteger) {
    updated.SetInteger(static_cast<int64_t>(static_cast<uint64_t>(old.integer) +
                                            (up ? 1u : static_cast<uint64_t>(-1))));
  } else if (old.kind == kKindReal) {
    updated.SetReal(old.real + (up ? 1.0 : -1.0));
  } else {
    return RaiseWithFrame("Cannot apply ++ or -- to this data type", pos);
  }
  if (int status = StoreReference(target, updated)) return status;
  *result = prefix ? updated : old;
  return 0;
}

int JsSyntaxNode::EvalNew(JsEnvironment* env, BmVariant* result) const {
  OwnedValue constructor;
  if (int status = left->EvalExpression(env, &constructor.value)) return status;
  OwnedArgs args;
  if (int status = EvalArgs(items, env, &args)) return status;
  return Construct(env, &constructor.value, &args, result);
}

int JsSyntaxNode::Construct(JsEnvironment* env, BmVariant* constructor_value, OwnedArgs* owned,
                            BmVariant* result) const {
  OwnedValue constructor;
  constructor.value = std::move(*constructor_value);
  constructor_value->SetUndefined();
  OwnedArgs& args = *owned;
  if (constructor.value.kind != kKindObject || constructor.value.object == nullptr) {
    return RaiseWithFrame("Argument of 'new' is not an object type.", pos);
  }
  BmObject* object = constructor.value.object;
  // A class reference is told by its type first: asked by name, it would
  // build its class name for each of the two tests below.
  const bool class_reference = IsClassReferenceType(object);
  if (!class_reference && IsScriptClass(object, "JsFuncObject")) {
    // The constructor runs under a standard environment, not the caller's,
    // but a restricted caller keeps its restriction.
    JsEnvironment* base = env->restricted ? &SafeEnvironment() : &GlobalEnvironment();
    int status = CallFuncObject(static_cast<JsFuncObject*>(object), &args.list, base, result);
    return status == 0 ? 0 : WithFrame(status, pos);
  }
  if (class_reference || object->IsClass("JsClassReference")) {
    if (int status = ConstructFromClassReference(object, &args.list, result)) {
      return WithFrame(status, pos);
    }
    return 0;
  }
  constructor.TakeInto(result);
  return 0;
}

int JsSyntaxNode::EvalOperator(JsEnvironment* env, BmVariant* result) const {
  switch (expr.code) {
    case kOpPreInc:
    case kOpPreDec:
    case kOpPostInc:
    case kOpPostDec:
      return EvalIncDec(env, result);
    case kOpNew:
      return EvalNew(env, result);
    default:
      break;
  }
  if (left == nullptr) return 3;
  OwnedValue operand;
  if (int status = left->EvalExpression(env, &operand.value)) return status;
  const int64_t code = expr.code;
  if (code >= kOpOr && code <= kOpMod) {
    if (right == nullptr) return 3;
    if (operand.value.kind == kKindInteger && code >= kOpAdd) {
      // Every such operator on an integer evaluates the right operand
      // first; two integers under "+", "-" and "*" need no general rule.
      OwnedValue second;
      if (int status = right->EvalExpression(env, &second.value)) return status;
      int64_t out = 0;
      if (second.value.kind == kKindInteger &&
          IntegerArithmeticFast(code, operand.value.integer, second.value.integer, &out)) {
        result->SetInteger(out);
        return 0;
      }
      return EvalBinaryValues(code, operand.value, second.value, right->pos, result);
    }
    NodeOperand right_operand(right, env);
    return EvalBinaryOperator(code, operand.value, right_operand, right->pos, result);
  }
  switch (code) {
    case kOpNot:
      result->SetBool(!operand.value.IsTrue());
      return 0;
    case kOpNegate:
      return EvalNegation(pos, operand.value, result);
    case kOpDelete:
      if (operand.value.kind != kKindObject) {
        return RaiseWithFrame("Argument of 'delete' is not an object.", pos);
      }
      result->SetUndefined();
      return 0;
    case kOpVoid:
      result->SetUndefined();
      return 0;
    default:  // typeof and unknown codes
      return 3;
  }
}

int JsSyntaxNode::EvalComparison(JsEnvironment* env, BmVariant* result) const {
  // Values are compared where they are unless one is an object, whose own
  // value may come from script that replaces the variables read.
  if (const BmVariant* a = left->PeekPlainValue(env)) {
    const BmVariant* b = right->PeekPlainValue(env);
    if (b != nullptr && a->kind != kKindObject && b->kind != kKindObject) {
      return EvalComparisonValues(expr.code, *a, *b, result);
    }
  }
  OwnedValue a;
  OwnedValue b;
  if (int status = left->EvalExpression(env, &a.value)) return status;
  if (int status = right->EvalExpression(env, &b.value)) return status;
  return EvalComparisonValues(expr.code, a.value, b.value, result);
}

int JsSyntaxNode::EvalTruth(JsEnvironment* env, bool* truth) const {
  BmVariant value;
  int status = 0;
  if (kind == kNodeComparison) {
    const BmVariant* a = left->PeekPlainValue(env);
    const BmVariant* b = a != nullptr ? right->PeekPlainValue(env) : nullptr;
    if (b != nullptr && a->kind == kKindInteger && b->kind == kKindInteger &&
        IntegerComparisonFast(expr.code, a->integer, b->integer, truth)) {
      return 0;
    }
    // The comparison's result is a bool: no object to release.
    status = EvalComparison(env, &value);
    if (status == 0) *truth = value.kind == kKindBool ? value.boolean != 0 : value.IsTrue();
    return status;
  }
  status = EvalExpression(env, &value);
  if (status == 0) *truth = value.IsTrue();
  ReleaseValueObject(value);
  return status;
}

int JsSyntaxNode::DeclareFunction(JsEnvironment* env, BmVariant* result) const {
  if (funcName != 0) {
    if (JsVariable* existing = FindOwnVariable(env, funcName)) {
      const bool is_function =
          existing->flags == JsVariable::kDeclaredFunction && existing->IsFuncObject();
      std::string message = (is_function ? "Function " : "Name ") + NameOf(funcName) +
                            (is_function ? "() already declared" : " already declared");
      return RaiseWithFrame(message.c_str(), pos);
    }
  }
  JsFuncObject* function = JsFuncObject::NewScript(funcName, this);
  if (function == nullptr) return 5;
  BmVariant value;
  value.SetObject(function);
  if (funcName != 0) {
    if (int status = env->AddVariable(funcName, value, JsVariable::kDeclaredFunction)) {
      function->Release();
      return status;
    }
  }
  *result = value;  // the creator's reference moves to the result
  return 0;
}

int JsSyntaxNode::EvalArrayLiteral(JsEnvironment* env, BmVariant* result) const {
  JsArray* array = JsArray::New();
  if (array == nullptr) return 5;
  for (const JsSyntaxNode* item : items) {
    OwnedValue element;
    int status = item->EvalExpression(env, &element.value);
    if (status == 0) status = array->AppendCopy(element.value);
    if (status != 0) {
      array->Release();
      return status;
    }
  }
  result->SetObject(array);
  return 0;
}

int JsSyntaxNode::EvalObjectLiteral(JsEnvironment* env, BmVariant* result) const {
  // Room for every literal member in the object's own block.
  JsObject* object = JsObject::New(JsObject::RoomFor(members.count));
  if (object == nullptr) return 5;
  for (const JsMemberPair* pair : members) {
    uint64_t atom = 0;
    int status = 0;
    const JsSyntaxNode* key = pair->key;
    if (key->kind == kNodePath && key->path.count == 1 && key->path[0]->elemKind == kPathName) {
      atom = key->path[0]->name;
    } else {
      BmStr text;
      status = key->EvalToStr(env, &text);
      if (status == 0 && text.length == 0) status = 3;
      if (status == 0) {
        atom = MemberNameTable().Intern(text);
        if (atom == 0) status = 5;
      }
    }
    OwnedValue value;
    if (status == 0) status = pair->value->EvalExpression(env, &value.value);
    if (status != 0) {
      object->Release();
      return status;
    }
    object->AddProperty(atom, value.value);
  }
  result->SetObject(object);
  return 0;
}
