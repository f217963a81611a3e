// Compiled stores: assignment to a name, a member or an element, compound
// assignments and ++/-- of a member.
#include <charconv>
#include <cstring>
#include <string>

#include "base/call_trace.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "js_class_test.h"
#include "js_code_expression_helpers.h"
#include "js_code_handlers.h"
#include "js_eval_helpers.h"
#include "script/js_array.h"
#include "script/js_class_declaration.h"
#include "script/js_func_object.h"
#include "script/js_object.h"
#include "script/js_operators.h"
#include "script/js_token.h"

namespace {

// CodeAssign past a name with a variable: a member or an element, else the
// tree's road. The evaluated value is taken from *taken.
[[gnu::noinline]] int AssignToTarget(const JsCode* code, JsCodeFrame* frame, BmVariant* taken,
                                     BmVariant* out) {
  OwnedValue value;
  value.value = std::move(*taken);
  taken->SetUndefined();
  if (const JsCode* target = code->c) {
    if (StoreArrayElement(target, frame, value.value)) {
      if (out != nullptr) value.TakeInto(out);
      return 0;
    }
    BmObject* owner = target->run == CodeMember ? FirstObject(target, frame) : nullptr;
    if (owner != nullptr && StoreMemberCell(owner, target->atom, value.value)) {
      if (out != nullptr) value.TakeInto(out);
      return 0;
    }
    if (owner != nullptr && IsExactType<JsObject>(owner)) {
      // What the store does for a plain object, as the tree's shortcut.
      (void)static_cast<JsObject*>(owner)->JsObject::SetProperty(target->atom, value.value);
      if (out != nullptr) value.TakeInto(out);
      return 0;
    }
    JsReference ref;
    int status = 0;
    if (ResolveTarget(target, frame, &ref, &status)) {
      if (status == 0) status = JsCodeAccess::StoreReference(code->node, &ref, value.value);
      if (status != 0) return status;
      if (out != nullptr) value.TakeInto(out);
      return 0;
    }
  }
  if (out == nullptr) {
    OwnedValue dropped;
    return JsCodeAccess::AssignValue(code->node, frame->env, &value.value, &dropped.value);
  }
  return JsCodeAccess::AssignValue(code->node, frame->env, &value.value, out);
}

}  // namespace

int CodeAssignTarget(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  OwnedValue value;
  if (int status = Run(code->b, frame, &value.value)) return status;
  if (const JsCode* target = code->c) {
    if (target->run == CodeMember) {
      BmObject* owner = FirstObject(target, frame);
      if (owner != nullptr && StoreMemberCell(owner, target->atom, value.value)) {
        if (out != nullptr) value.TakeInto(out);
        return 0;
      }
    } else if (StoreArrayElement(target, frame, value.value)) {
      if (out != nullptr) value.TakeInto(out);
      return 0;
    }
  }
  return AssignToTarget(code, frame, &value.value, out);
}

namespace {

// CodeStoreElement of `up[row + c] = 1`: the integer (read from the
// value) stored over an integer element whose computed index IndexedArray
// reads; CodeAssignTarget's road otherwise. Out of line, so that
// CodeStoreElement's slot road saves no registers.
[[gnu::noinline]] int StoreComputedElement(const JsCode* code, JsCodeFrame* frame,
                                           int64_t integer, BmVariant* out) {
  const JsCode* target = code->c;
  uint64_t position = 0;
  JsArray* array = target->a != nullptr ? IndexedArray(target, frame, &position) : nullptr;
  if (array != nullptr && array->StoreIntegerInPlace(position, integer)) {
    return out != nullptr ? IntegerOut(integer, out) : 0;
  }
  return CodeAssignTarget(code, frame, out);
}

}  // namespace

namespace {

// CodeStoreElement of `to[k] = from[j]` whose element is no integer: an
// element that lives in its word (an object) is copied word to word, as
// SetElemByIndex stores it; CodeAssignTarget's road otherwise. Both sides
// are only read, so their order does not matter.
[[gnu::noinline]] int StoreElementWord(const JsCode* code, JsCodeFrame* frame,
                                       const JsArray* source, uint64_t from, BmVariant* out) {
  JsArray* array = nullptr;
  uint64_t position = 0;
  if (SlotIndexedArray(code->c, frame, &array, &position) && array != nullptr &&
      array->CopyWordFrom(position, *source, from)) {
    if (out != nullptr) {
      array->Lend(position, out);
      AddValueRef(*out);
    }
    return 0;
  }
  return CodeAssignTarget(code, frame, out);
}

}  // namespace

int CodeStoreElement(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  // An integer stored over an integer element is what SetElemByIndex does
  // there. Both sides are only read, so their order does not matter.
  // Only reads that call nothing are asked here (filled slots, a literal),
  // so that the store saves no registers; the rest is CodeAssignTarget's.
  const JsCode* value = code->b;
  int64_t integer = 0;
  bool read = false;
  if (value->run == CodeName) {
    const JsVariable* variable = value->slot >= 0 ? frame->slots[value->slot] : nullptr;
    read = variable != nullptr && variable->value.kind == kKindInteger;
    if (read) integer = variable->value.integer;
  } else if (value->run == CodeLiteral) {
    read = value->literal.kind == kKindInteger;
    integer = value->literal.integer;
  } else {
    JsArray* source = nullptr;
    uint64_t from = 0;
    read = SlotIndexedArray(value, frame, &source, &from) && source != nullptr &&
           source->IntegerAt(from, &integer);
    if (!read && source != nullptr) return StoreElementWord(code, frame, source, from, out);
  }
  JsArray* array = nullptr;
  uint64_t position = 0;
  if (read && SlotIndexedArray(code->c, frame, &array, &position) && array != nullptr &&
      array->StoreIntegerInPlace(position, integer)) {
    return out != nullptr ? IntegerOut(integer, out) : 0;
  }
  if (read && code->c->b->run == CodeBinary) return StoreComputedElement(code, frame, integer, out);
  return CodeAssignTarget(code, frame, out);
}

int CodeAssign(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  BmVariant value;
  if (int status = Run(code->b, frame, &value)) {
    ReleaseValueObject(value);
    return status;
  }
  if (code->a != nullptr) {
    if (JsVariable* variable = CodeLookup(code->a, frame)) {
      ReleaseValueObject(variable->value);
      if (out == nullptr) {
        // A statement: the record takes the value (a text is not copied).
        MoveValueWords(&variable->value, &value);
        return 0;
      }
      AddValueRef(value);
      variable->value = value;
      MoveValueWords(out, &value);
      return 0;
    }
  }
  return AssignToTarget(code, frame, &value, out);
}

int CodeAssignElement(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  // An integer element is read where it is, then stored as CodeAssign
  // stores it.
  int64_t integer = 0;
  if (PeekArrayInteger(code->b, frame, &integer)) {
    if (JsVariable* variable = CodeLookup(code->a, frame)) {
      ReleaseValueObject(variable->value);
      variable->value.SetInteger(integer);
      return out != nullptr ? IntegerOut(integer, out) : 0;
    }
  }
  return CodeAssign(code, frame, out);
}

int CodeAssignMember(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  // Reading the member and finding the name have no effect, so the general
  // road runs from the start whenever this one declines.
  const BmVariant* cell = out == nullptr ? PeekMemberCell(code->b, frame) : nullptr;
  if (cell != nullptr && cell->kind != kKindString) {
    if (JsVariable* variable = CodeLookup(code->a, frame)) {
      // The member's object gains its reference before the record lets go
      // of its own: the record may hold the only reference to the object
      // whose member this is (`node = node.left`).
      BmVariant value;
      value.Assign(*cell);
      AddValueRef(value);
      ReleaseValueObject(variable->value);
      MoveValueWords(&variable->value, &value);
      return 0;
    }
  }
  return CodeAssign(code, frame, out);
}

int CodeAssignInteger(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  // The peek evaluates nothing when it declines, so the general road then
  // runs from the start.
  int64_t value = 0;
  if (out == nullptr && CodePeekInteger(code->b, frame, &value)) {
    if (JsVariable* variable = CodeLookup(code->a, frame)) {
      ReleaseValueObject(variable->value);
      variable->value.SetInteger(value);
      return 0;
    }
  }
  return CodeAssign(code, frame, out);
}

int CodeAssignLiteral(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  // A literal runs nothing, so the name is found first; a text is copied
  // straight into the record.
  const BmVariant& literal = code->b->literal;
  if (out == nullptr && literal.kind != kKindObject) {
    if (JsVariable* variable = CodeLookup(code->a, frame)) {
      ReleaseValueObject(variable->value);
      variable->value.Assign(literal);
      return 0;
    }
  }
  return CodeAssign(code, frame, out);
}

namespace {

// Whether an operator tree has a text literal among its operands: such a
// one joins texts (`s = s + ' '`), which the integer peek tries in vain.
bool JoinsText(const JsCode* code) {
  if (code == nullptr) return false;
  if (code->run == CodeLiteral) return code->node->value.kind == kKindString;
  return code->run == CodeBinary && (JoinsText(code->a) || JoinsText(code->b));
}

}  // namespace

JsCodeFn NameAssignHandler(const JsCode* value) {
  if (value->run == CodeIndex) return CodeAssignElement;
  if (value->run == CodeMember && value->code == 0) return CodeAssignMember;
  if (value->run == CodeTextCodeAt) return CodeAssignInteger;
  if (value->run == CodeLiteral) return CodeAssignLiteral;
  // Only an operator that PeekedArithmetic reads: any other would try the
  // peek in vain on every run.
  if (value->run == CodeBinary && value->peekDepth != 0 && !JoinsText(value)) {
    return CodeAssignInteger;
  }
  return CodeAssign;
}

bool IsNameAssignHandler(JsCodeFn run) {
  return run == CodeAssign || run == CodeAssignElement || run == CodeAssignMember ||
         run == CodeAssignInteger || run == CodeAssignLiteral || run == CodeAssignTextChain;
}

int CodeMemberCompoundAssign(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  JsReference target;
  int status = 0;
  if (!ResolveTarget(code->c, frame, &target, &status)) {
    return JsCodeAccess::CompoundAssign(code->node, frame->env, out);
  }
  if (status != 0) return status;
  OwnedValue current;
  if (int failed = JsCodeAccess::PeekReference(code->node, target, &current.value)) return failed;
  OwnedValue combined;
  // An integer member and an integer that a literal or a variable holds
  // (reading it has no effect) combine as the operator would combine them.
  const BmVariant* plain =
      current.value.kind == kKindInteger ? CodePeek(code->b, frame) : nullptr;
  int64_t result = 0;
  if (plain != nullptr && plain->kind == kKindInteger &&
      IntegerArithmeticFast(code->code, current.value.integer, plain->integer, &result)) {
    combined.value.SetInteger(result);
  } else {
    CodeOperand operand(code->b, frame);
    if (int failed = EvalBinaryOperator(code->code, current.value, operand,
                                        code->node->right->pos, &combined.value)) {
      return failed;
    }
  }
  if (int failed = JsCodeAccess::StoreReference(code->node, &target, combined.value)) {
    return failed;
  }
  if (out != nullptr) combined.TakeInto(out);
  return 0;
}

int CodeMemberIncDec(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  JsReference target;
  int status = 0;
  if (!ResolveTarget(code->c, frame, &target, &status)) {
    return JsCodeAccess::IncDec(code->node, frame->env, out);
  }
  if (status != 0) return status;
  OwnedValue current;
  if (int failed = JsCodeAccess::PeekReference(code->node, target, &current.value)) return failed;
  return JsCodeAccess::StepStored(code->node, &target, current.value, out);
}

namespace {

// An op='s result goes into its variable's record; when nobody reads the
// value the record takes it (a text is not copied).
void StoreCombined(JsVariable* variable, OwnedValue* combined, BmVariant* out) {
  ReleaseValueObject(variable->value);
  if (out == nullptr) {
    combined->TakeInto(&variable->value);
    return;
  }
  AddValueRef(combined->value);
  variable->value = combined->value;
  combined->TakeInto(out);
}

// `t += f(x)`, `n -= a * b` past an integer right value: the general
// rules on the integer read before the right side ran (current) and the
// evaluated right value (released here).
[[gnu::noinline]] int CompoundAssignInteger(const JsCode* code, JsVariable* variable,
                                            int64_t current, BmVariant* right, BmVariant* out) {
  OwnedValue operand;
  operand.value = std::move(*right);
  right->SetUndefined();
  BmVariant left;
  left.SetInteger(current);
  OwnedValue combined;
  if (int status = EvalBinaryValues(code->code, left, operand.value, code->node->right->pos,
                                    &combined.value)) {
    return status;
  }
  StoreCombined(variable, &combined, out);
  return 0;
}

// CompoundAssignGeneral past its reads without effect.
[[gnu::noinline]] int CompoundAssignRest(const JsCode* code, JsCodeFrame* frame,
                                         JsVariable* variable, BmVariant* out) {
  const int64_t op = code->code;
  const JsSourcePos& right_pos = code->node->right->pos;
  OwnedValue combined;
  if (variable->value.kind == kKindInteger) {
    // The left value is read before the right operand runs; an integer
    // needs no held copy for that.
    BmVariant current;
    current.SetInteger(variable->value.integer);
    OwnedValue operand;
    if (int status = Run(code->b, frame, &operand.value)) return status;
    int64_t result = 0;
    if (operand.value.kind == kKindInteger &&
        IntegerArithmeticFast(op, current.integer, operand.value.integer, &result)) {
      ReleaseValueObject(variable->value);
      variable->value.SetInteger(result);
      if (out != nullptr) out->SetInteger(result);
      return 0;
    }
    if (int status = EvalBinaryValues(op, current, operand.value, right_pos, &combined.value)) {
      return status;
    }
  } else {
    // The record outlives the right operand, as the tree's reference does.
    OwnedValue current;
    current.value = variable->value;
    AddValueRef(current.value);
    CodeOperand operand(code->b, frame);
    if (int status = EvalBinaryOperator(op, current.value, operand, right_pos, &combined.value)) {
      return status;
    }
  }
  StoreCombined(variable, &combined, out);
  return 0;
}

}  // namespace

namespace {

// Its first part holds few values, so that the roads that end here (an
// integer or a text and a right side that reading has no effect on) pay
// for no saved registers of the rest.
[[gnu::noinline]] int CompoundAssignGeneral(const JsCode* code, JsCodeFrame* frame,
                                            BmVariant* out) {
  JsVariable* variable = CodeLookup(code->a, frame);
  if (variable == nullptr) return JsCodeAccess::CompoundAssign(code->node, frame->env, out);
  int64_t element = 0;
  int64_t result = 0;
  if (variable->value.kind == kKindInteger && code->b->run == CodeIndex &&
      PeekArrayInteger(code->b, frame, &element) &&
      IntegerArithmeticFast(code->code, variable->value.integer, element, &result)) {
    // `sum += a[j]` of an integer element.
    variable->value.integer = result;
    return out != nullptr ? IntegerOut(result, out) : 0;
  }
  if (const BmVariant* plain = CodePeek(code->b, frame)) {
    if (variable->value.kind == kKindInteger && plain->kind == kKindInteger &&
        IntegerArithmeticFast(code->code, variable->value.integer, plain->integer, &result)) {
      variable->value.integer = result;
      return out != nullptr ? IntegerOut(result, out) : 0;
    }
    int status = 0;
    if (out == nullptr && code->code == kOpAdd && AppendTextInPlace(variable, *plain, &status)) {
      return status;
    }
  }
  return CompoundAssignRest(code, frame, variable, out);
}

}  // namespace

int CodeCompoundAssign(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  if ((code->shape & kShapeLeftSlot) != 0) {
    // `sum += i`, `n -= 2`: integers combined in the variable's record.
    JsVariable* variable = frame->slots[code->a->slot];
    int64_t right = 0;
    int64_t result = 0;
    if (variable != nullptr && variable->value.kind == kKindInteger &&
        ShapedRightInteger(code, frame, &right) &&
        IntegerArithmeticFast(code->code, variable->value.integer, right, &result)) {
      variable->value.integer = result;
      // A statement, the usual case, reads no value: the write is out of
      // line, so that this road saves no registers.
      return out != nullptr ? IntegerOut(result, out) : 0;
    }
  }
  return CompoundAssignGeneral(code, frame, out);
}

int CodeAddSlotAssign(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  JsVariable* variable = frame->slots[code->a->slot];
  const JsVariable* second = frame->slots[code->b->slot];
  if (variable != nullptr && second != nullptr && variable->value.kind == kKindInteger &&
      second->value.kind == kKindInteger) {
    const int64_t result = static_cast<int64_t>(static_cast<uint64_t>(variable->value.integer) +
                                                static_cast<uint64_t>(second->value.integer));
    variable->value.integer = result;
    return out != nullptr ? IntegerOut(result, out) : 0;
  }
  return CompoundAssignGeneral(code, frame, out);
}

int CodeAddConstantAssign(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  JsVariable* variable = frame->slots[code->a->slot];
  if (variable != nullptr && variable->value.kind == kKindInteger) {
    const int64_t result = static_cast<int64_t>(static_cast<uint64_t>(variable->value.integer) +
                                                static_cast<uint64_t>(code->constant));
    variable->value.integer = result;
    return out != nullptr ? IntegerOut(result, out) : 0;
  }
  return CompoundAssignGeneral(code, frame, out);
}

int CodeMemberRightAssign(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  JsVariable* variable = frame->slots[code->a->slot];
  if (variable != nullptr && variable->value.kind == kKindInteger) {
    const BmVariant* member = PeekMemberCell(code->b, frame);
    int64_t result = 0;
    if (member != nullptr && member->kind == kKindInteger &&
        IntegerArithmeticFast(code->code, variable->value.integer, member->integer, &result)) {
      variable->value.integer = result;
      return out != nullptr ? IntegerOut(result, out) : 0;
    }
  }
  return CompoundAssignGeneral(code, frame, out);
}

int CodeBinaryRightAssign(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  JsVariable* variable = code->a->slot >= 0 ? frame->slots[code->a->slot] : nullptr;
  if (variable != nullptr && variable->value.kind == kKindInteger && code->b->code >= kOpAdd) {
    // Two integers that reading has no effect on, as BinaryGeneral
    // combines them first, combined with the variable's.
    const JsCode* binary = code->b;
    const BmVariant* first = CodePeek(binary->a, frame);
    const BmVariant* second =
        first != nullptr && first->kind == kKindInteger ? CodePeek(binary->b, frame) : nullptr;
    int64_t combined = 0;
    int64_t result = 0;
    if (second != nullptr && second->kind == kKindInteger &&
        IntegerArithmeticFast(binary->code, first->integer, second->integer, &combined) &&
        IntegerArithmeticFast(code->code, variable->value.integer, combined, &result)) {
      variable->value.integer = result;
      return out != nullptr ? IntegerOut(result, out) : 0;
    }
  }
  return CodeComputedAssign(code, frame, out);
}

int CodeComputedAssign(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  // An integer variable in a filled slot: as the general road, the left
  // value is read before the right side runs, and the result replaces
  // whatever the variable holds afterwards.
  JsVariable* variable = code->a->slot >= 0 ? frame->slots[code->a->slot] : nullptr;
  if (variable == nullptr || variable->value.kind != kKindInteger) {
    return CompoundAssignGeneral(code, frame, out);
  }
  const int64_t current = variable->value.integer;
  int64_t result = 0;
  BmVariant right;
  if (int status = Run(code->b, frame, &right)) {
    ReleaseValueObject(right);
    return status;
  }
  if (right.kind != kKindInteger ||
      !IntegerArithmeticFirst<kOpAdd>(code->code, current, right.integer, &result)) {
    return CompoundAssignInteger(code, variable, current, &right, out);
  }
  if (variable->value.kind != kKindInteger) {
    ReleaseValueObject(variable->value);
    variable->value.SetInteger(result);
  } else {
    variable->value.integer = result;
  }
  if (out != nullptr) out->SetInteger(result);
  return 0;
}
