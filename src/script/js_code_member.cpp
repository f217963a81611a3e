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

const BmVariant* PeekMemberCell(const JsCode* code, JsCodeFrame* frame) {
  BmObject* object = CodeFirstObject(code, frame);
  return object != nullptr ? ReadMemberCell(object, code->atom) : nullptr;
}

int CodeMemberOpAssign(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  // An integer member and an integer that reading has no effect on, whose
  // result the member takes as it is.
  const JsCode* target = code->c;
  if (BmObject* object = CodeFirstObject(target, frame)) {
    const BmVariant* current = ReadMemberCell(object, target->atom);
    const BmVariant* operand =
        current != nullptr && current->kind == kKindInteger ? CodePeek(code->b, frame) : nullptr;
    BmVariant combined;
    int64_t result = 0;
    if (operand != nullptr && operand->kind == kKindInteger &&
        IntegerArithmeticFast(code->code, current->integer, operand->integer, &result)) {
      combined.SetInteger(result);
      if (StoreMemberCell(object, target->atom, combined)) {
        if (out != nullptr) out->SetInteger(result);
        return 0;
      }
    }
  }
  return CodeMemberCompoundAssign(code, frame, out);
}

int CodeMemberStep(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  const JsCode* target = code->c;
  if (BmObject* object = CodeFirstObject(target, frame)) {
    const BmVariant* current = ReadMemberCell(object, target->atom);
    if (current != nullptr && current->kind == kKindInteger) {
      const int64_t op = code->code;
      const int64_t old = current->integer;
      const bool up = op == kOpPreInc || op == kOpPostInc;
      BmVariant updated;
      updated.SetInteger(
          static_cast<int64_t>(static_cast<uint64_t>(old) + (up ? 1u : static_cast<uint64_t>(-1))));
      const int64_t stepped = updated.integer;
      if (StoreMemberCell(object, target->atom, updated)) {
        out->SetInteger(op == kOpPreInc || op == kOpPreDec ? stepped : old);
        return 0;
      }
    }
  }
  return CodeMemberIncDec(code, frame, out);
}
