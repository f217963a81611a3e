// The reading helpers that the compiled expressions' files share: how a
// handler finds a member's or an element's target, peeks an integer
// without effect, and runs a code.
#pragma once

#include <cstdint>

#include "js_class_test.h"
#include "js_code_handlers.h"
#include "js_eval_helpers.h"
#include "script/js_array.h"
#include "script/js_object.h"

inline int Run(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  return code->run(code, frame, out);
}

// An integer result written out of line: the fast roads of statements,
// which read no value, then save no registers.
[[gnu::noinline]] int IntegerOut(int64_t value, BmVariant* out);

// Evaluates the argument codes in order.
int EvalArgCodes(const JsCode* code, JsCodeFrame* frame, OwnedArgs* args);

BmObject* FirstObject(const JsCode* code, JsCodeFrame* frame);

// The reference the tree's ResolvePath makes for a member (`this.x`,
// `o.x`) or an element (`a[i]`, a not a plain object) whose first name
// gives an object: true with *ref set, or with *status set when the index
// fails; false, with nothing evaluated, sends the caller to the tree.
bool ResolveTarget(const JsCode* target, JsCodeFrame* frame, JsReference* ref, int* status);

// The value of a JsIndexSum when every slot it reads holds an integer:
// what the operators' integer case gives; false otherwise, when that case
// (and ComputedIndex) would not answer either.
[[gnu::always_inline]] inline bool SumValue(const JsIndexSum& sum, const JsCodeFrame* frame,
                                            int64_t* value) {
  uint64_t total = sum.constant;
  for (uint32_t i = 0; i < sum.count; ++i) {
    const JsVariable* variable = frame->slots[sum.slots[i]];
    if (variable == nullptr || variable->value.kind != kKindInteger) return false;
    const auto integer = static_cast<uint64_t>(variable->value.integer);
    total += (sum.negated & (1u << i)) != 0 ? 0 - integer : integer;
  }
  *value = static_cast<int64_t>(total);
  return true;
}

// The array and position of a holder's value and an index, as IndexedArray
// answers for them.
[[gnu::always_inline]] inline bool ArrayAt(const JsVariable* holder, int64_t at, JsArray** array,
                                           uint64_t* position) {
  *array = nullptr;
  if (holder->value.kind != kKindObject) return true;
  BmObject* object = holder->value.object;
  if (object == nullptr || !IsExactType<JsArray>(object)) return true;
  auto* found = static_cast<JsArray*>(object);
  *position = static_cast<uint64_t>(at);
  if (*position < found->Count()) *array = found;
  return true;
}

// IndexedArray's answer for an `a[i]` whose array is a name the unit
// declares (kShapeLeftSlot) in a filled slot and whose index is such a
// name too (kShapeRightSlot) or a JsIndexSum: true with *array set (null as
// IndexedArray's null); false when it has none. The records are what
// CodeLookup and CodePeek would read.
[[gnu::always_inline]] inline bool SlotIndexedArray(const JsCode* code, const JsCodeFrame* frame,
                                                    JsArray** array, uint64_t* position) {
  if (code->shape == (kShapeLeftSlot | kShapeRightSlot)) {
    const JsVariable* holder = frame->slots[code->a->slot];
    const JsVariable* index = frame->slots[code->b->slot];
    if (holder == nullptr || index == nullptr) return false;
    if (index->value.kind != kKindInteger) {
      *array = nullptr;
      return true;
    }
    return ArrayAt(holder, index->value.integer, array, position);
  }
  // `up[row + c]`: the index summed from the slots it reads.
  if (code->shape != kShapeLeftSlot || code->run != CodeIndex || code->b->sum == nullptr) {
    return false;
  }
  const JsVariable* holder = frame->slots[code->a->slot];
  if (holder == nullptr) return false;
  int64_t at = 0;
  if (!SumValue(*code->b->sum, frame, &at)) {
    *array = nullptr;
    return true;
  }
  return ArrayAt(holder, at, array, position);
}

// An index such as `row + c` or `i - k + n - 1`: integer literals and
// integers in filled slots combined by + - * % (at most depth operators
// deep), which the operators' integer case combines alike. Reading it has
// no effect, so it may be read before the array as well as after. True
// with *value set; false, with nothing read that has an effect, otherwise.
bool ComputedIndex(const JsCode* code, const JsCodeFrame* frame, int64_t* value, int depth);

// The array that the variable of an `a[i]` (code a CodeIndex) holds,
// exactly a JsArray, when CodePeek reads an integer index inside it, with
// *position that index; null otherwise. Reading has no effect.
[[gnu::always_inline]] inline JsArray* IndexedArray(const JsCode* code, JsCodeFrame* frame,
                                                    uint64_t* position) {
  if (JsArray* array = nullptr; SlotIndexedArray(code, frame, &array, position)) return array;
  int64_t at = 0;
  if (code->b->run == CodeBinary) {
    if (!ComputedIndex(code->b, frame, &at, 4)) return nullptr;
  } else {
    const BmVariant* index = CodePeek(code->b, frame);
    if (index == nullptr || index->kind != kKindInteger) return nullptr;
    at = index->integer;
  }
  JsVariable* variable = CodeLookup(code->a, frame);
  if (variable == nullptr || variable->value.kind != kKindObject ||
      variable->value.object == nullptr || !IsExactType<JsArray>(variable->value.object)) {
    return nullptr;
  }
  auto* array = static_cast<JsArray*>(variable->value.object);
  *position = static_cast<uint64_t>(at);
  return *position < array->Count() ? array : nullptr;
}

// `a[i] = v` for an array variable and an index inside it that reading
// does not change: what the tree's store does there (the array's
// SetElemByIndex on an element it has, which cannot fail). False, with
// nothing done, for every other case.
bool StoreArrayElement(const JsCode* target, JsCodeFrame* frame, const BmVariant& value);

// PeekArrayElement's answer when it is an integer, read without the
// thread's scratch values: true with *value set; false, with nothing read
// that has an effect, otherwise.
[[gnu::noinline]] bool PeekArrayIntegerGeneral(const JsCode* code, JsCodeFrame* frame,
                                               int64_t* value);

[[gnu::always_inline]] inline bool PeekArrayInteger(const JsCode* code, JsCodeFrame* frame,
                                                    int64_t* value) {
  JsArray* array = nullptr;
  uint64_t position = 0;
  if (SlotIndexedArray(code, frame, &array, &position)) {
    return array != nullptr && array->IntegerAt(position, value);
  }
  return PeekArrayIntegerGeneral(code, frame, value);
}


// An integer member of a plain object element `v[i].x` (a CodeIndexMember)
// whose array and index SlotIndexedArray reads: what CodePeekInteger
// answers for it, true with *value set; false, with nothing read that has
// an effect, otherwise. An object element lives in its word, so ObjectAt
// tells it.
[[gnu::always_inline]] inline bool SlotElementMemberInteger(const JsCode* code,
                                                            const JsCodeFrame* frame,
                                                            int64_t* value) {
  JsArray* array = nullptr;
  uint64_t position = 0;
  if (!SlotIndexedArray(code, frame, &array, &position) || array == nullptr) return false;
  BmObject* object = array->ObjectAt(position);
  if (object == nullptr || !IsExactType<JsObject>(object)) return false;
  const JsMember* member = static_cast<JsObject*>(object)->FindMember(code->atom);
  if (member == nullptr || member->value.kind != kKindInteger) return false;
  *value = member->value.integer;
  return true;
}

// What PeekMemberCell answers for a member `o.x` or `this.x` (a
// CodeMember other than `v.length`), a plain object's member at its
// remembered position found here; borrowed, or null.
[[gnu::always_inline]] inline const BmVariant* MemberCell(const JsCode* code, JsCodeFrame* frame) {
  BmObject* object = CodeFirstObject(code, frame);
  if (object == nullptr) return nullptr;
  if (!IsExactType<JsObject>(object)) return ReadMemberCell(object, code->atom);
  const JsMember* member =
      static_cast<JsObject*>(object)->members.FindAtHint(code->atom, &code->memberHint);
  // Not at the remembered position: PeekMemberCell looks and remembers.
  return member != nullptr ? &member->value : PeekMemberCell(code, frame);
}

// The integer of a member that MemberCell reads: true with *value set;
// false, with nothing read that has an effect, otherwise.
[[gnu::always_inline]] inline bool MemberInteger(const JsCode* code, JsCodeFrame* frame,
                                                 int64_t* value) {
  const BmVariant* cell = MemberCell(code, frame);
  if (cell == nullptr || cell->kind != kKindInteger) return false;
  *value = cell->integer;
  return true;
}

// CodePeekInteger with its commonest operands answered here: an integer
// literal, a name in a filled slot and a shaped CodeBinary.
[[gnu::always_inline]] inline bool QuickInteger(const JsCode* code, JsCodeFrame* frame,
                                                int64_t* value) {
  if (code->run == CodeLiteral) {
    const BmVariant& literal = code->literal;
    *value = literal.integer;
    return literal.kind == kKindInteger;
  }
  if (code->run == CodeBinary) {
    if (code->sum != nullptr) return SumValue(*code->sum, frame, value);
    int64_t left = 0;
    int64_t right = 0;
    return ShapedIntegers(code, frame, &left, &right) &&
           IntegerArithmeticFast(code->code, left, right, value);
  }
  if (code->run == CodeName && code->slot >= 0) {
    if (const JsVariable* variable = frame->slots[code->slot]) {
      *value = variable->value.integer;
      return variable->value.kind == kKindInteger;
    }
  }
  if (code->run == CodeIndex) return PeekArrayInteger(code, frame, value);
  if (code->run == CodeMember && code->code == 1 && (code->shape & kShapeLeftSlot) != 0) {
    // `i < text.length`, `i < list.length`: of a filled slot, as
    // CodePeekInteger reads it.
    if (const JsVariable* variable = frame->slots[code->a->slot]) {
      const BmVariant& held = variable->value;
      if (held.kind == kKindString) {
        *value = static_cast<int64_t>(held.text.length);
        return true;
      }
      if (held.kind == kKindObject && held.object != nullptr && IsExactType<JsArray>(held.object)) {
        *value = static_cast<int64_t>(static_cast<const JsArray*>(held.object)->Count());
        return true;
      }
    }
  }
  return CodePeekInteger(code, frame, value);
}

// A peeked value that a comparison may read where it is: an object may
// run script when asked for its own value, which could drop a peeked array
// element, so objects are compared as held copies; a plain object or array
// (`node == null`) has no value of its own to ask for and runs nothing.
inline bool PlainInPlace(const BmVariant* value) {
  if (value->kind != kKindObject || value->object == nullptr) return true;
  return IsExactType<JsObject>(value->object) || IsExactType<JsArray>(value->object);
}

// What `a == null`, `!=`, `===` or `!==` (op) answers for a left value
// that PlainInPlace reads where it is, as Equals and StrictEquals do
// there: equal only to a null.
[[gnu::always_inline]] inline bool NullComparedAnswer(int64_t op, const BmVariant& a) {
  return (a.kind == kKindNull) == (op == kCmpEq || op == kCmpStrictEq);
}

bool PeekedArithmetic(const JsCode* code, JsCodeFrame* frame, int64_t* value, int depth);

// An operand's integer that CodePeek or CodePeekInteger reads, out of line.
[[gnu::noinline]] bool PeekedOperandGeneral(const JsCode* code, JsCodeFrame* frame,
                                            int64_t* value);

// An integer that CodePeek or CodePeekInteger reads, or an operator
// + - * / % with a peekDepth (at most depth deep) on such integers that
// the operators' integer case combines alike (what IntegerArithmeticFast
// answers): true with *value set; false, with nothing read that has an
// effect, otherwise. Both sides are only read, so reading the right one
// before the left one ran gives what the general road's order gives. The
// commonest operands, a name in a filled slot and a literal, are read
// inline.
[[gnu::always_inline]] inline bool PeekedOperand(const JsCode* code, JsCodeFrame* frame,
                                                 int64_t* value, int depth) {
  if (code->run == CodeName && code->slot >= 0) {
    if (const JsVariable* variable = frame->slots[code->slot]) {
      *value = variable->value.integer;
      return variable->value.kind == kKindInteger;
    }
  } else if (code->run == CodeLiteral) {
    const BmVariant& literal = code->literal;
    *value = literal.integer;
    return literal.kind == kKindInteger;
  } else if (code->run == CodeBinary) {
    return PeekedArithmetic(code, frame, value, depth);
  }
  return PeekedOperandGeneral(code, frame, value);
}
