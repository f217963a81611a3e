// Member reads and stores of the compiled form on cells. A plain object
// and a class object keep each member as a plain value (the class object
// says so through BmObject::FindMemberCell), so `this.x`, `o.x`, `o.x = v`,
// `o.x op= v` and `o.x++` read and overwrite that value instead of building
// a JsReference and going through GetProperty and SetProperty. Whenever the
// object declines (no such member, a value that needs its declared-type
// conversion, an object in the cell), the handler of before runs from the
// start: nothing has been evaluated yet, so values, messages and positions
// are those of the general road.
#include "js_class_test.h"
#include "js_code_handlers.h"
#include "js_eval_helpers.h"
#include "script/js_object.h"
#include "script/js_token.h"

const BmVariant* ReadMemberCell(BmObject* object, uint64_t atom) {
  if (IsExactType<JsObject>(object)) {
    JsMember* member = static_cast<JsObject*>(object)->FindMember(atom);
    return member != nullptr ? &member->value : nullptr;
  }
  return object->FindMemberCell(atom, 0);
}

bool StoreMemberCell(BmObject* object, uint64_t atom, const BmVariant& value) {
  if (value.kind < kKindInteger || value.kind > kKindDate) return false;
  BmVariant* cell = nullptr;
  if (IsExactType<JsObject>(object)) {
    // What SetProperty does with a scalar over a member that holds no object.
    JsMember* member = static_cast<JsObject*>(object)->FindMember(atom);
    if (member != nullptr && member->value.kind != kKindObject) cell = &member->value;
  } else {
    cell = object->FindMemberCell(atom, value.kind);
  }
  if (cell == nullptr) return false;
  *cell = value;
  return true;
}

namespace {

// ReadMemberCell's cell, and whether an integer stored over it goes in as
// is (so a read-then-store asks the object once).
inline BmVariant* UpdateMemberCell(BmObject* object, uint64_t atom, bool* integer_as_is) {
  if (IsExactType<JsObject>(object)) {
    JsMember* member = static_cast<JsObject*>(object)->FindMember(atom);
    if (member == nullptr) return nullptr;
    *integer_as_is = member->value.kind != kKindObject;
    return &member->value;
  }
  return object->FindMemberCellForUpdate(atom, kKindInteger, integer_as_is);
}

// `left op operand` into *out as EvalBinaryOperator gives it, left read
// before the operand runs. An arithmetic operator over an integer always
// runs its operand first (nothing is refused before it), so the operand
// runs here and two integers combine without the operator's dispatch.
inline int CombineWithOperand(const JsCode* code, JsCodeFrame* frame,
                              const BmVariant& left, BmVariant* out) {
  const int64_t op = code->code;
  const JsSourcePos& pos = code->node->right->pos;
  if (left.kind != kKindInteger || op < kOpAdd || op > kOpMod) {
    CodeOperand operand(code->b, frame);
    return EvalBinaryOperator(op, left, operand, pos, out);
  }
  OwnedValue right;
  if (int status = code->b->run(code->b, frame, &right.value)) return status;
  int64_t result = 0;
  if (right.value.kind == kKindInteger &&
      IntegerArithmeticFast(op, left.integer, right.value.integer, &result)) {
    out->SetInteger(result);
    return 0;
  }
  JsValueOperand operand(right.value);
  return EvalBinaryOperator(op, left, operand, pos, out);
}

}  // namespace

const BmVariant* PeekMemberCell(const JsCode* code, JsCodeFrame* frame) {
  BmObject* object = CodeFirstObject(code, frame);
  if (object == nullptr) return nullptr;
  if (IsExactType<JsObject>(object)) {
    JsMember* member =
        static_cast<JsObject*>(object)->members.FindHinted(code->atom, &code->memberHint);
    return member != nullptr ? &member->value : nullptr;
  }
  return object->FindMemberCell(code->atom, 0);
}

namespace {

// What CodeAssign does past the evaluated value for a member target whose
// object the cells did not take (cells: StoreMemberCell was asked
// already): the plain object's SetProperty, the reference road of
// ResolveTarget, or the tree when no object is there.
[[gnu::noinline]] int StoreMemberGeneral(const JsCode* code, JsCodeFrame* frame, BmObject* owner,
                                         bool cells, OwnedValue* value, BmVariant* out) {
  const JsCode* target = code->c;
  if (owner == nullptr) {
    return JsCodeAccess::AssignValue(code->node, frame->env, &value->value, out);
  }
  if (!cells && StoreMemberCell(owner, target->atom, value->value)) {
    *out = value->Take();
    return 0;
  }
  if (IsExactType<JsObject>(owner)) {
    // What the store does for a plain object, as the tree's shortcut.
    (void)static_cast<JsObject*>(owner)->JsObject::SetProperty(target->atom, value->value);
    *out = value->Take();
    return 0;
  }
  JsReference ref;
  ref.restricted = frame->env->restricted != 0;
  if (target->a == nullptr) {
    ref.SetBorrowedProperty(owner, target->atom);
  } else {
    owner->AddRef();
    ref.SetProperty(owner, target->atom);
  }
  if (int status = JsCodeAccess::StoreReference(code->node, &ref, value->value)) return status;
  *out = value->Take();
  return 0;
}

}  // namespace

namespace {

// CodeMemberAssign past any shortcut; cells: the member cell was asked for
// this scalar already.
[[gnu::always_inline]] inline int MemberAssignRun(const JsCode* code, JsCodeFrame* frame,
                                                BmVariant* out, bool cells) {
  OwnedValue value;
  if (int status = code->b->run(code->b, frame, &value.value)) return status;
  const JsCode* target = code->c;
  BmObject* owner = CodeFirstObject(target, frame);
  const BmVariant& stored = value.value;
  // A number, bool or date over a member cell: StoreMemberCell, inline.
  const bool scalar = stored.kind >= kKindInteger && stored.kind <= kKindDate;
  if (owner != nullptr && scalar && !cells) {
    if (IsExactType<JsObject>(owner)) {
      JsMember* member = static_cast<JsObject*>(owner)->FindMember(target->atom);
      if (member != nullptr && member->value.kind != kKindObject) {
        member->value.Assign(stored);
        out->Assign(stored);
        return 0;
      }
    } else if (BmVariant* cell = owner->FindMemberCell(target->atom, stored.kind)) {
      cell->Assign(stored);
      out->Assign(stored);
      return 0;
    }
  }
  return StoreMemberGeneral(code, frame, owner, scalar, &value, out);
}

[[gnu::noinline]] int MemberAssignRunOutOfLine(const JsCode* code, JsCodeFrame* frame,
                                               BmVariant* out, bool cells) {
  return MemberAssignRun(code, frame, out, cells);
}

bool IsScalarLiteral(const JsCode* code) {
  if (code->run != CodeLiteral) return false;
  const int32_t kind = code->node->value.kind;
  return kind >= kKindInteger && kind <= kKindDate;
}

// `o.x = 0`, `this.n = true`: a number, bool or date literal goes from the
// tree into the member's cell. Reading it and the object has no effect, so
// when the cell declines the general road starts from the beginning.
[[gnu::noinline]] int MemberAssignLiteral(const JsCode* code, JsCodeFrame* frame,
                                          BmVariant* out) {
  const BmVariant& literal = code->b->literal;
  const JsCode* target = code->c;
  BmObject* owner = CodeFirstObject(target, frame);
  if (owner == nullptr) return MemberAssignRunOutOfLine(code, frame, out, false);
  if (IsExactType<JsObject>(owner)) {
    // What the general road does for a plain object.
    auto* object = static_cast<JsObject*>(owner);
    JsMember* member = object->FindMember(target->atom);
    if (member != nullptr && member->value.kind != kKindObject) {
      member->value.Assign(literal);
    } else {
      (void)object->JsObject::SetProperty(target->atom, literal);
    }
    out->Assign(literal);
    return 0;
  }
  BmVariant* cell = owner->FindMemberCell(target->atom, literal.kind);
  if (cell == nullptr) return MemberAssignRunOutOfLine(code, frame, out, true);
  cell->Assign(literal);
  out->Assign(literal);
  return 0;
}

}  // namespace

int CodeMemberAssign(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  if (IsScalarLiteral(code->b)) return MemberAssignLiteral(code, frame, out);
  return MemberAssignRun(code, frame, out, false);
}

int CodeMemberOpAssign(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  const JsCode* target = code->c;
  BmObject* object = CodeFirstObject(target, frame);
  bool integer_as_is = false;
  BmVariant* current =
      object != nullptr ? UpdateMemberCell(object, target->atom, &integer_as_is) : nullptr;
  if (current == nullptr) return CodeMemberCompoundAssign(code, frame, out);
  // An integer member and an integer that reading has no effect on combine
  // where they are.
  const BmVariant* plain = current->kind == kKindInteger ? CodePeek(code->b, frame) : nullptr;
  int64_t result = 0;
  if (plain != nullptr && plain->kind == kKindInteger &&
      IntegerArithmeticFast(code->code, current->integer, plain->integer, &result)) {
    if (integer_as_is) {
      // Nothing ran since the read: the cell is still the member's.
      current->SetInteger(result);
      if (out != nullptr) out->SetInteger(result);
      return 0;
    }
    BmVariant combined;
    combined.SetInteger(result);
    if (StoreMemberCell(object, target->atom, combined)) {
      if (out != nullptr) out->SetInteger(result);
      return 0;
    }
  } else {
    // What the reference road does: the member's value is copied before the
    // operand runs (it may run script), and the object of a variable is
    // held until the store, since the operand may replace the variable.
    OwnedValue combined;
    JsReference ref;
    ref.restricted = frame->env->restricted != 0;
    if (target->a == nullptr) {
      ref.SetBorrowedProperty(object, target->atom);
    } else {
      object->AddRef();
      ref.SetProperty(object, target->atom);
    }
    OwnedValue held;
    held.value = *current;
    AddValueRef(held.value);
    if (int status = CombineWithOperand(code, frame, held.value, &combined.value)) return status;
    if (!StoreMemberCell(object, target->atom, combined.value)) {
      if (int status = JsCodeAccess::StoreReference(code->node, &ref, combined.value)) {
        return status;
      }
    }
    if (out != nullptr) combined.TakeInto(out);
    return 0;
  }
  return CodeMemberCompoundAssign(code, frame, out);
}

int CodeMemberStep(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  const JsCode* target = code->c;
  if (BmObject* object = CodeFirstObject(target, frame)) {
    bool integer_as_is = false;
    BmVariant* current = UpdateMemberCell(object, target->atom, &integer_as_is);
    if (current != nullptr && current->kind == kKindInteger) {
      const int64_t op = code->code;
      const int64_t old = current->integer;
      const bool up = op == kOpPreInc || op == kOpPostInc;
      BmVariant updated;
      updated.SetInteger(
          static_cast<int64_t>(static_cast<uint64_t>(old) + (up ? 1u : static_cast<uint64_t>(-1))));
      const int64_t stepped = updated.integer;
      if (integer_as_is) {
        current->SetInteger(stepped);
        out->SetInteger(op == kOpPreInc || op == kOpPreDec ? stepped : old);
        return 0;
      }
      if (StoreMemberCell(object, target->atom, updated)) {
        out->SetInteger(op == kOpPreInc || op == kOpPreDec ? stepped : old);
        return 0;
      }
    }
  }
  return CodeMemberIncDec(code, frame, out);
}

int CodeThis(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  BmObject* self = frame->env->thisObject;
  // Without a `this` the tree raises its message at the node's position.
  if (self == nullptr) return JsCodeAccess::EvalPath(code->node, frame->env, out);
  self->AddRef();
  out->SetObject(self);
  return 0;
}
