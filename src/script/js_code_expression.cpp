// Compiled expressions. Each handler does what the tree's evaluator does
// for its node shape, in the same order, with the same messages; when the
// shape's fast case does not hold before anything has been evaluated, it
// hands the whole node to the tree.
#include <charconv>
#include <cstring>
#include <string>

#include "base/call_trace.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "js_class_test.h"
#include "js_code_handlers.h"
#include "js_eval_helpers.h"
#include "script/js_array.h"
#include "script/js_class_declaration.h"
#include "script/js_func_object.h"
#include "script/js_object.h"
#include "script/js_operators.h"
#include "script/js_token.h"

namespace {

int Run(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  return code->run(code, frame, out);
}

// An integer result written out of line: the fast roads of statements,
// which read no value, then save no registers.
[[gnu::noinline]] int IntegerOut(int64_t value, BmVariant* out) {
  out->SetInteger(value);
  return 0;
}

// Evaluates the argument codes in order.
int EvalArgCodes(const JsCode* code, JsCodeFrame* frame, OwnedArgs* args) {
  for (uint32_t i = 0; i < code->count; ++i) {
    BmVariant* slot = nullptr;
    if (int status = args->AppendSlot(&slot)) return status;
    if (int status = Run(code->list[i], frame, slot)) return status;
  }
  return 0;
}

BmObject* FirstObject(const JsCode* code, JsCodeFrame* frame) {
  return CodeFirstObject(code, frame);
}

// The reference the tree's ResolvePath makes for a member (`this.x`,
// `o.x`) or an element (`a[i]`, a not a plain object) whose first name
// gives an object: true with *ref set, or with *status set when the index
// fails; false, with nothing evaluated, sends the caller to the tree.
bool ResolveTarget(const JsCode* target, JsCodeFrame* frame, JsReference* ref, int* status) {
  BmObject* object = FirstObject(target, frame);
  if (object == nullptr) return false;
  ref->restricted = frame->env->restricted != 0;
  if (target->run == CodeMember) {
    if (target->a == nullptr) {
      ref->SetBorrowedProperty(object, target->atom);
    } else {
      object->AddRef();
      ref->SetProperty(object, target->atom);
    }
    return true;
  }
  if (IsScriptClass(object, "JsObject")) return false;  // text keys
  object->AddRef();
  OwnedValue index;
  int64_t position = 0;
  int failed = Run(target->b, frame, &index.value);
  if (failed == 0) failed = index.value.ToInt64(&position);
  if (failed != 0) {
    object->Release();
    *status = WithFrame(failed, target->node->pos, kFrameElement);
    return true;
  }
  ref->SetElement(object, static_cast<uint64_t>(position));
  return true;
}

// A member or element read past the shortcuts: the tree's ResolvePath and
// ReadReference when ResolveTarget makes the reference, else the tree.
int ReadTarget(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  JsReference ref;
  int status = 0;
  if (!ResolveTarget(code, frame, &ref, &status)) {
    return JsCodeAccess::EvalPath(code->node, frame->env, out);
  }
  if (status != 0) return status;
  return JsCodeAccess::PeekReference(code->node, ref, out);
}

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

// ComputedIndex's operand: a literal, a name in a filled slot or an
// operator (one fewer deep).
[[gnu::always_inline]] inline bool IndexOperand(const JsCode* code, const JsCodeFrame* frame,
                                                int64_t* value, int depth) {
  if (code->run == CodeLiteral) {
    const BmVariant& literal = code->node->value;
    *value = literal.integer;
    return literal.kind == kKindInteger;
  }
  if (code->run == CodeName) {
    const JsVariable* variable = code->slot >= 0 ? frame->slots[code->slot] : nullptr;
    if (variable == nullptr || variable->value.kind != kKindInteger) return false;
    *value = variable->value.integer;
    return true;
  }
  return code->run == CodeBinary && depth > 0 && ComputedIndex(code, frame, value, depth);
}

bool ComputedIndex(const JsCode* code, const JsCodeFrame* frame, int64_t* value, int depth) {
  if (code->run != CodeBinary) return IndexOperand(code, frame, value, depth);
  if (code->sum != nullptr) return SumValue(*code->sum, frame, value);
  // `row - c + n - 1` leans left: its operators down the left side are
  // walked without recursion, from the innermost one out.
  const JsCode* spine[4];
  int count = 0;
  const JsCode* at = code;
  while (at->run == CodeBinary && (at->shape & kShapeLeftSlot) == 0) {
    if (count == depth || count == 4) return false;
    spine[count++] = at;
    at = at->a;
  }
  int64_t result = 0;
  if (at->run == CodeBinary) {
    // `row + c`: CodeBinary's own first answer.
    if (count == depth) return false;
    int64_t left = 0;
    int64_t right = 0;
    if (ShapedIntegers(at, frame, &left, &right)) {
      if (!IntegerArithmeticFast(at->code, left, right, &result)) return false;
    } else if (!IndexOperand(at->a, frame, &left, 0) ||
               !IndexOperand(at->b, frame, &right, depth - count - 1) ||
               !IntegerArithmeticFast(at->code, left, right, &result)) {
      return false;
    }
  } else if (!IndexOperand(at, frame, &result, 0)) {
    return false;
  }
  while (count > 0) {
    const JsCode* op = spine[--count];
    int64_t right = 0;
    if (!IndexOperand(op->b, frame, &right, depth - count - 1) ||
        !IntegerArithmeticFast(op->code, result, right, &result)) {
      return false;
    }
  }
  *value = result;
  return true;
}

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
bool StoreArrayElement(const JsCode* target, JsCodeFrame* frame, const BmVariant& value) {
  if (target->run != CodeIndex || target->a == nullptr) return false;
  uint64_t position = 0;
  JsArray* array = IndexedArray(target, frame, &position);
  if (array == nullptr) return false;
  (void)array->SetElemByIndex(position, value);
  return true;
}

}  // namespace

int CodeLiteral(const JsCode* code, JsCodeFrame*, BmVariant* out) {
  *out = code->node->value;
  return 0;
}

int CodeName(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  if (JsVariable* variable = CodeLookup(code, frame)) {
    *out = variable->value;
    AddValueRef(*out);
    return 0;
  }
  return JsCodeAccess::EvalPath(code->node, frame->env, out);
}

int CodeTreeExpression(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  return code->node->EvalExpression(frame->env, out);
}

namespace {

// `ns.X` where ns names no variable (a namespace or a library that a scope
// object answers, as in `new lib.Class()`): what the tree's path does there
// (the scope objects from the last, then the member of what answers), with
// its messages, without its searches of the variables it already knows
// absent. False, with nothing read, when no scope object answers: the tree
// then says the name is not defined.
[[gnu::noinline]] bool ReadScopeMember(const JsCode* code, JsCodeFrame* frame, BmVariant* out,
                                       int* status) {
  static const uint64_t this_scope = MemberNameTable().InternText("This");
  const uint64_t first = code->a->atom;
  if (first == this_scope) return false;
  JsEnvironment* env = frame->env;
  const bool restricted = env->restricted != 0;
  const JsSourcePos& pos = code->node->pos;
  for (uint64_t i = env->scopeObjects.count; i-- > 0;) {
    BmObject* scope = env->scopeObjects[i];
    OwnedValue value;
    int found = 0;
    {
      RestrictedPropertyRead read(restricted);
      found = scope->GetOwnProperty(first, &value.value);
    }
    if (found == 15) continue;
    if (found != 0) {
      *status = WithFrame(found, pos, kFrameProperty, first);
      return true;
    }
    BmObject* object = nullptr;
    if (value.value.kind == kKindObject && value.value.object != nullptr) {
      object = value.value.object;
      value.value.SetUndefined();  // the reference moves to object
    } else if (value.value.kind == kKindString) {
      object = NewStringObject(static_cast<BmStr&&>(value.value.text));
      if (object == nullptr) {
        *status = 5;
        return true;
      }
    } else {
      BmStr name = MemberNameTable().GetName(code->atom);
      std::string message = "Object required before '.";
      message.append(name.Text(), name.length);
      message += "'";
      *status = RaiseWithFrame(message.c_str(), pos);
      return true;
    }
    int read = 0;
    {
      RestrictedPropertyRead guard(restricted);
      read = object->GetProperty(code->atom, out);
    }
    if (read == 15) {
      read = WithFrame(RaiseUnknownProperty(MemberNameTable().GetName(code->atom).Text()), pos);
    } else if (read != 0) {
      read = WithFrame(read, pos, kFrameProperty, code->atom);
    }
    object->Release();
    *status = read;
    return true;
  }
  return false;
}

}  // namespace

int CodeMember(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  // `o.x` and `this.x` of a plain object read the member as the tree's
  // shortcut does; `v.length` of a text or an array answers the length.
  JsVariable* variable = code->a != nullptr ? CodeLookup(code->a, frame) : nullptr;
  BmObject* object = code->a == nullptr ? frame->env->thisObject
                     : variable != nullptr && variable->value.kind == kKindObject
                         ? variable->value.object
                         : nullptr;
  if (object != nullptr) {
    if (IsExactType<JsObject>(object)) {
      if (JsMember* member = static_cast<JsObject*>(object)->FindMember(code->atom)) {
        *out = member->value;
        AddValueRef(*out);
        return 0;
      }
    } else if (code->code != 0 && code->a != nullptr && IsExactType<JsArray>(object)) {
      out->SetInteger(static_cast<int64_t>(static_cast<JsArray*>(object)->Count()));
      return 0;
    } else if (const BmVariant* cell = object->FindMemberCell(code->atom, 0)) {
      *out = *cell;
      AddValueRef(*out);
      return 0;
    }
  } else if (code->a != nullptr && variable == nullptr) {
    int status = 0;
    if (ReadScopeMember(code, frame, out, &status)) return status;
  } else if (code->code != 0 && variable != nullptr && variable->value.kind == kKindString) {
    out->SetInteger(static_cast<int64_t>(variable->value.text.length));
    return 0;
  }
  return ReadTarget(code, frame, out);
}

const BmVariant* PeekArrayElement(const JsCode* code, JsCodeFrame* frame) {
  // `a[i]` of an array with an index inside it whose read has no effect.
  // An index may itself be such an element, but not one indexed by a third:
  // a peek then takes at most two scratch values below.
  if (code->b->run == CodeIndex && code->b->b->run == CodeIndex) return nullptr;
  uint64_t position = 0;
  JsArray* array = IndexedArray(code, frame, &position);
  if (array == nullptr) return nullptr;
  // An element held in its word is shown through a scratch value of the
  // thread. A caller keeps at most one peeked value while it peeks one more
  // (the two sides of an operator), and one peek takes at most two scratch
  // values, so a ring of eight is never overwritten while read. The scratch
  // values hold no text.
  thread_local BmVariant scratch[8];
  thread_local uint32_t next = 0;
  return &array->View(position, &scratch[next++ & 7]);
}

namespace {

// PeekArrayElement's answer when it is an integer, read without the
// thread's scratch values: true with *value set; false, with nothing read
// that has an effect, otherwise.
[[gnu::noinline]] bool PeekArrayIntegerGeneral(const JsCode* code, JsCodeFrame* frame,
                                               int64_t* value) {
  if (code->b->run == CodeIndex && code->b->b->run == CodeIndex) return false;
  uint64_t position = 0;
  const JsArray* array = IndexedArray(code, frame, &position);
  return array != nullptr && array->IntegerAt(position, value);
}

[[gnu::always_inline]] inline bool PeekArrayInteger(const JsCode* code, JsCodeFrame* frame,
                                                    int64_t* value) {
  JsArray* array = nullptr;
  uint64_t position = 0;
  if (SlotIndexedArray(code, frame, &array, &position)) {
    return array != nullptr && array->IntegerAt(position, value);
  }
  return PeekArrayIntegerGeneral(code, frame, value);
}

}  // namespace

namespace {

// CodePeekInteger with its commonest operands answered here: an integer
// literal, a name in a filled slot and a shaped CodeBinary.
[[gnu::always_inline]] inline bool QuickInteger(const JsCode* code, JsCodeFrame* frame,
                                                int64_t* value) {
  if (code->run == CodeLiteral) {
    const BmVariant& literal = code->node->value;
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
  return CodePeekInteger(code, frame, value);
}

// A peeked value that a comparison may read where it is: an object may
// run script when asked for its own value, which could drop a peeked array
// element, so objects are compared as held copies; a plain object or array
// (`node == null`) has no value of its own to ask for and runs nothing.
bool PlainInPlace(const BmVariant* value) {
  if (value->kind != kKindObject || value->object == nullptr) return true;
  return IsExactType<JsObject>(value->object) || IsExactType<JsArray>(value->object);
}

// What `a == null`, `!=`, `===` or `!==` (op) answers for a left value
// that PlainInPlace reads where it is, as Equals and StrictEquals do
// there: equal only to a null.
[[gnu::always_inline]] inline bool NullComparedAnswer(int64_t op, const BmVariant& a) {
  return (a.kind == kKindNull) == (op == kCmpEq || op == kCmpStrictEq);
}

}  // namespace

namespace {

// CodeTruth of a comparison with the null literal (kShapeEqualsNull), such
// as `node == null`: its answer for a left side that CodePeek reads,
// without its other questions; out of line, so that the integer
// comparisons keep their registers.
[[gnu::noinline]] int NullComparedTruth(const JsCode* code, JsCodeFrame* frame, bool* truth) {
  if (code->run == CodeComparison) {
    const BmVariant* value = CodePeek(code->a, frame);
    if (value != nullptr && PlainInPlace(value)) {
      *truth = NullComparedAnswer(code->code, *value);
      return 0;
    }
  }
  return CodeTruth(code, frame, truth);
}

}  // namespace

int CodePeekedCondition(const JsCode* code, JsCodeFrame* frame, bool* truth) {
  if ((code->shape & kShapeEqualsNull) != 0) return NullComparedTruth(code, frame, truth);
  if (code->run == CodeComparison) {
    // `i % 10 == 0`, `n - 1 > k`: both sides read without effect, in
    // either order, so two integers compare where they are.
    int64_t a = 0;
    int64_t b = 0;
    if (QuickInteger(code->a, frame, &a) && QuickInteger(code->b, frame, &b) &&
        IntegerComparisonFast(code->code, a, b, truth)) {
      return 0;
    }
  }
  return CodeTruth(code, frame, truth);
}

namespace {

bool PeekedArithmetic(const JsCode* code, JsCodeFrame* frame, int64_t* value, int depth);

// An operand's integer that CodePeek or CodePeekInteger reads, out of line.
[[gnu::noinline]] bool PeekedOperandGeneral(const JsCode* code, JsCodeFrame* frame,
                                            int64_t* value) {
  if (const BmVariant* peeked = CodePeek(code, frame)) {
    *value = peeked->integer;
    return peeked->kind == kKindInteger;
  }
  // `v.length` and `list[i].x`, which CodePeek leaves to CodePeekInteger.
  return (code->run == CodeMember || code->run == CodeIndexMember) &&
         CodePeekInteger(code, frame, value);
}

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
    const BmVariant& literal = code->node->value;
    *value = literal.integer;
    return literal.kind == kKindInteger;
  } else if (code->run == CodeBinary) {
    return PeekedArithmetic(code, frame, value, depth);
  }
  return PeekedOperandGeneral(code, frame, value);
}

// PeekedOperand of a CodeBinary.
bool PeekedArithmetic(const JsCode* code, JsCodeFrame* frame, int64_t* value, int depth) {
  int64_t left = 0;
  int64_t right = 0;
  // CodeBinary's own first answer: two integers of filled slots or a
  // literal.
  if (ShapedIntegers(code, frame, &left, &right)) {
    return IntegerArithmeticFast(code->code, left, right, value);
  }
  return depth > 0 && code->peekDepth != 0 && PeekedOperand(code->a, frame, &left, depth - 1) &&
         PeekedOperand(code->b, frame, &right, depth - 1) &&
         IntegerArithmeticFast(code->code, left, right, value);
}

}  // namespace

namespace {

// The first member named atom of the array's element at position when the
// element is a plain object that has one (what CodeIndexMember reads
// there), or null. The member lives in the object the array holds, so it
// outlasts the element's borrowed view. Reading has no effect.
JsMember* PlainElementMember(const JsArray* array, uint64_t position, uint64_t atom) {
  BmVariant scratch;
  const BmVariant& element = array->View(position, &scratch);
  if (element.kind != kKindObject || element.object == nullptr ||
      !IsExactType<JsObject>(element.object)) {
    return nullptr;
  }
  return static_cast<JsObject*>(element.object)->FindMember(atom);
}

// That member's integer when it holds one; false otherwise.
bool PlainElementMemberInteger(const JsArray* array, uint64_t position, uint64_t atom,
                               int64_t* value) {
  const JsMember* member = PlainElementMember(array, position, atom);
  if (member == nullptr || member->value.kind != kKindInteger) return false;
  *value = member->value.integer;
  return true;
}

// That integer for a CodeIndexMember whose array and index IndexedArray
// reads; out of line, so that CodePeekInteger's other roads keep their
// registers.
[[gnu::noinline]] bool ElementMemberInteger(const JsCode* code, JsCodeFrame* frame,
                                            int64_t* value) {
  uint64_t position = 0;
  const JsArray* array = IndexedArray(code, frame, &position);
  return array != nullptr && PlainElementMemberInteger(array, position, code->atom, value);
}

}  // namespace

bool CodePeekInteger(const JsCode* code, JsCodeFrame* frame, int64_t* value) {
  if (code->run == CodeBinary) {
    if (code->peekDepth != 0) return PeekedArithmetic(code, frame, value, kPeekedArithmeticDepth);
    // CodeBinary's own first answer: two integers of filled slots or a
    // literal, combined without the general rules.
    int64_t left = 0;
    int64_t right = 0;
    return ShapedIntegers(code, frame, &left, &right) &&
           IntegerArithmeticFast(code->code, left, right, value);
  }
  if (code->run == CodeMember) {
    if (code->code == 0 || code->a == nullptr) return false;
    JsVariable* variable = CodeLookup(code->a, frame);
    if (variable == nullptr) return false;
    if (variable->value.kind == kKindString) {
      *value = static_cast<int64_t>(variable->value.text.length);
      return true;
    }
    if (variable->value.kind != kKindObject || variable->value.object == nullptr ||
        !IsExactType<JsArray>(variable->value.object)) {
      return false;
    }
    *value = static_cast<int64_t>(static_cast<JsArray*>(variable->value.object)->Count());
    return true;
  }
  // `list[mid].id`: an integer member of a plain object element.
  if (code->run == CodeIndexMember) return ElementMemberInteger(code, frame, value);
  const BmVariant* peeked = CodePeek(code, frame);
  if (peeked == nullptr || peeked->kind != kKindInteger) return false;
  *value = peeked->integer;
  return true;
}

int CodeIndex(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  // The element is copied straight from its word (JsArray::Read), without
  // the thread's scratch values.
  uint64_t position = 0;
  if (const JsArray* array = IndexedArray(code, frame, &position)) {
    array->Lend(position, out);
    AddValueRef(*out);
    return 0;
  }
  return ReadTarget(code, frame, out);
}

namespace {

// PlainElementMember's value read into *out without holding the element;
// false when there is none (the caller takes the general road).
bool ReadPlainElementMember(const JsArray* array, uint64_t position, uint64_t atom,
                            BmVariant* out) {
  const JsMember* member = PlainElementMember(array, position, atom);
  if (member == nullptr) return false;
  *out = member->value;
  AddValueRef(*out);
  return true;
}

}  // namespace

int CodeIndexMember(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  // An element inside an array variable, at an index whose read has no
  // effect, that is a plain object with the member: what the general road
  // reads (the first member of the name), without holding the array or the
  // element. Anything else, errors included, is the general road's.
  uint64_t position = 0;
  if (const JsArray* array = IndexedArray(code, frame, &position)) {
    if (ReadPlainElementMember(array, position, code->atom, out)) return 0;
  }
  return code->c->run(code->c, frame, out);
}

int CodeMemberIndex(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  // A plain object in a variable, its first member of the list's name an
  // array, an index that CodePeek reads (reading has no effect) inside it:
  // the element, or the first member of the name of a plain object element,
  // without holding any of them. Anything else, errors included, is the
  // general road's.
  const JsVariable* variable = CodeLookup(code->a, frame);
  if (variable == nullptr || variable->value.kind != kKindObject ||
      variable->value.object == nullptr || !IsExactType<JsObject>(variable->value.object)) {
    return code->c->run(code->c, frame, out);
  }
  const auto* owner = static_cast<const JsObject*>(variable->value.object);
  const JsMember* list = owner->FindMember(static_cast<uint64_t>(code->constant));
  if (list == nullptr || list->value.kind != kKindObject || list->value.object == nullptr ||
      !IsExactType<JsArray>(list->value.object)) {
    return code->c->run(code->c, frame, out);
  }
  const auto* array = static_cast<const JsArray*>(list->value.object);
  const BmVariant* index = CodePeek(code->b, frame);
  if (index == nullptr || index->kind != kKindInteger ||
      static_cast<uint64_t>(index->integer) >= array->Count()) {
    return code->c->run(code->c, frame, out);
  }
  const auto position = static_cast<uint64_t>(index->integer);
  if (code->atom == 0) {
    array->Lend(position, out);
    AddValueRef(*out);
    return 0;
  }
  if (ReadPlainElementMember(array, position, code->atom, out)) return 0;
  return code->c->run(code->c, frame, out);
}

namespace {

// A call's road once its arguments are evaluated into args and variable
// is what its name reads (null: no variable).
int CallWithArgs(const JsCode* code, JsCodeFrame* frame, JsVariable* variable, OwnedArgs* args,
                 BmVariant* out) {
  JsEnvironment* env = frame->env;
  const JsSourcePos& pos = code->node->pos;
  if (variable != nullptr && variable->value.kind == kKindObject &&
      variable->value.object != nullptr && IsExactType<JsFuncObject>(variable->value.object)) {
    // A function object only names its target (a declaration the tree owns,
    // or a built-in's code), so the call reads both first and needs no
    // reference: the variable may drop the object while the call runs.
    const auto* function = static_cast<const JsFuncObject*>(variable->value.object);
    const uint64_t name = function->name;
    const bool native = function->isNative != 0;
    JsNativeFn callback = native ? function->target.native : nullptr;
    const JsSyntaxNode* declaration = native ? nullptr : function->target.declaration;
    if (native) {
      if (int status = args->HandOut()) return status;
    }
    // The result is written only on success.
    int status = CallFunctionTarget(code->node, name, callback, declaration, &args->list, env, out);
    return status != 0 ? WithFrame(status, pos) : 0;
  }
  if (int status = args->HandOut()) return status;
  if (variable != nullptr && variable->IsFuncObject()) {
    // The object must outlive the call even if its variable goes.
    auto* function = static_cast<JsFuncObject*>(variable->value.object);
    function->AddRef();
    OwnedValue result;
    int status = JsCodeAccess::CallFunction(code->node, function, &args->list, env, &result.value);
    function->Release();
    if (status != 0) return WithFrame(status, pos);
    *out = result.Take();
    return 0;
  }
  for (uint64_t i = env->scopeObjects.count; i-- > 0;) {
    OwnedValue result;
    int status =
        CallTracedMethod(env->scopeObjects[i], code->atom, &args->list, env, pos, &result.value);
    if (status == 15) continue;
    if (status != 0) return WithFrame(status, pos, kFrameMethod, code->atom);
    *out = result.Take();
    return 0;
  }
  return RaiseNotDefinedCall(code->atom, pos);
}

// CodeIndex into an argument's record, an integer element read in place
// (what CodeIndex copies); out of line, so that other calls keep their
// registers.
[[gnu::noinline]] int IndexArgument(const JsCode* code, JsCodeFrame* frame, BmVariant* record) {
  int64_t integer = 0;
  if (PeekArrayInteger(code, frame, &integer)) {
    record->SetInteger(integer);
    return 0;
  }
  return CodeIndex(code, frame, record);
}

// The compiled unit of the script function that variable holds when it
// can take a call of count held arguments (at least count and at most
// kEmbeddedRecords parameters); null otherwise.
const JsCompiledCode* HeldArgumentsTarget(const JsVariable* variable, uint32_t count,
                                          const JsFuncObject** function) {
  if (variable == nullptr || variable->value.kind != kKindObject ||
      variable->value.object == nullptr || !IsExactType<JsFuncObject>(variable->value.object)) {
    return nullptr;
  }
  const auto* target = static_cast<const JsFuncObject*>(variable->value.object);
  if (target->isNative != 0) return nullptr;
  const JsSyntaxNode* declaration = target->target.declaration;
  const uint64_t params = declaration->params.count;
  if (params < count || params > JsEnvironment::kEmbeddedRecords) return nullptr;
  *function = target;
  return JsCodeAccess::CompiledForm(declaration);
}

}  // namespace

int CodeCall(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  if (code->count <= JsEnvironment::kEmbeddedRecords) {
    // The arguments go straight into the callee's frame, taken first.
    ScriptCallFrame callee;
    if (callee.taken()) {
      for (uint32_t i = 0; i < code->count; ++i) {
        // A name in a filled slot is copied and a shaped operator of two
        // integers combined straight into the record (what their handlers
        // do).
        const JsCode* arg = code->list[i];
        BmVariant* record = callee.ArgumentValue(i);
        if (arg->run == CodeName && arg->slot >= 0) {
          if (const JsVariable* variable = frame->slots[arg->slot]) {
            *record = variable->value;
            AddValueRef(*record);
            continue;
          }
        }
        int64_t left = 0;
        int64_t right = 0;
        int64_t combined = 0;
        if (arg->run == CodeBinary && ShapedIntegers(arg, frame, &left, &right) &&
            IntegerArithmeticFast(arg->code, left, right, &combined)) {
          record->SetInteger(combined);
        } else if (arg->run == CodeIndex) {
          if (int status = IndexArgument(arg, frame, record)) return status;
        } else if (int status = Run(arg, frame, record)) {
          return status;
        }
      }
      JsVariable* variable = CodeLookup(code, frame);
      const JsFuncObject* function = nullptr;
      if (const JsCompiledCode* unit = HeldArgumentsTarget(variable, code->count, &function)) {
        // As CallWithArgs: the object's name and declaration are read first.
        int status = CallHeldArguments(code->node, function->name, function->target.declaration,
                                       unit, &callee, code->count, frame->env, out);
        return status != 0 ? WithFrame(status, code->node->pos) : 0;
      }
      OwnedArgs args(true);
      if (int status = callee.MoveArgumentsTo(&args)) return status;
      return CallWithArgs(code, frame, variable, &args, out);
    }
  }
  OwnedArgs args(true);
  if (int status = EvalArgCodes(code, frame, &args)) return status;
  return CallWithArgs(code, frame, CodeLookup(code, frame), &args, out);
}

int CodePath(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  JsReference ref;
  if (int status = JsCodeAccess::ResolvePathWith(code->node, frame->env, &ref, code, frame)) {
    return status;
  }
  return JsCodeAccess::ReadReference(code->node, &ref, out);
}

int CodeNew(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  OwnedValue constructor;
  if (int status = Run(code->a, frame, &constructor.value)) return status;
  OwnedArgs args;
  if (int status = EvalArgCodes(code, frame, &args)) return status;
  return JsCodeAccess::Construct(code->node, frame->env, &constructor.value, &args, out);
}

namespace {

constexpr uint32_t kBorrowedArgs = 4;

// The arguments' values where they are, when every argument is a literal
// or a name with a variable (reading them has no effect, so reading all of
// them first is what evaluating them in order gives); false otherwise.
// With computed (kBorrowedArgs values), an element that CodePeek reads and
// an integer that ComputedIndex makes (held there) are taken too.
bool BorrowArgs(const JsCode* code, JsCodeFrame* frame, BmVariant** values,
                BmVariant* computed = nullptr) {
  if (code->count > kBorrowedArgs) return false;
  for (uint32_t i = 0; i < code->count; ++i) {
    const JsCode* arg = code->list[i];
    const BmVariant* value = nullptr;
    if (arg->run == CodeLiteral || arg->run == CodeName) {
      value = CodePeek(arg, frame);
    } else if (computed != nullptr && arg->run == CodeIndex) {
      value = PeekArrayElement(arg, frame);
    } else if (computed != nullptr && arg->run == CodeBinary) {
      int64_t integer = 0;
      if (ComputedIndex(arg, frame, &integer, 4)) {
        computed[i].SetInteger(integer);
        value = &computed[i];
      }
    }
    if (value == nullptr) return false;
    values[i] = const_cast<BmVariant*>(value);  // only read by the callee
  }
  return true;
}

// The call itself, on the held object (its reference is dropped here) and
// the evaluated or borrowed arguments. While calls are not traced, a class
// object's method and an array's handler are called straight away: the
// trace hooks would do nothing.
[[gnu::always_inline]] inline int CallHeldObject(const JsCode* code, JsCodeFrame* frame,
                                                 BmObject* object, JsArgList* list,
                                                 JsMethodFn handler, bool class_object,
                                                 bool traced, BmVariant* out) {
  const JsSourcePos& pos = code->node->pos;
  OwnedValue result;
  int status = 0;
  if ((class_object || handler != nullptr) && !traced) {
    status = class_object ? CallClassObjectMethod(object, code->atom, list, pos, &result.value)
                          : handler(object, list, frame->env, pos, &result.value);
  } else {
    status = CallTracedMethod(object, code->atom, list, frame->env, pos, &result.value, handler);
  }
  object->Release();
  if (status == 2) return status;
  if (status == 15) status = RaiseUnknownMethod(MemberNameTable().GetName(code->atom).Text());
  if (status != 0) return WithFrame(status, pos, kFrameMethod, code->atom);
  *out = result.Take();
  return 0;
}

[[gnu::noinline]] int CallWithEvaluatedArgs(const JsCode* code, JsCodeFrame* frame,
                                            BmObject* object, JsMethodFn handler, bool class_object,
                                            BmVariant* out) {
  OwnedArgs args(handler != nullptr || class_object);
  if (int status = EvalArgCodes(code, frame, &args)) {
    object->Release();
    return status;
  }
  return CallHeldObject(code, frame, object, &args.list, handler, class_object, CallTraceOn(),
                        out);
}

// `s.charAt(i)` and the other reading methods of a variable's text, with
// arguments that BorrowArgs reads (`s.indexOf(k[j], at + 1)` too): the method reads the text where it
// stands instead of the tree's copy of it. Reading the arguments first is
// what evaluating them in order gives, and an argument that is an object
// (a function a method could call back) sends the call to the tree.
// False, with nothing evaluated, for anything else.
bool CallOnTextInPlace(const JsCode* code, JsCodeFrame* frame, BmVariant* out, int* status) {
  if (code->a == nullptr || CallTraceOn()) return false;
  JsVariable* variable = CodeLookup(code->a, frame);
  if (variable == nullptr || variable->value.kind != kKindString) return false;
  JsMethodFn handler = ReadOnlyStringMethod(code->atom);
  if (handler == nullptr) return false;
  BmVariant* borrowed[kBorrowedArgs];
  BmVariant computed[kBorrowedArgs];  // integers only: nothing to release
  if (!BorrowArgs(code, frame, borrowed, computed)) return false;
  for (uint32_t i = 0; i < code->count; ++i) {
    if (borrowed[i]->kind == kKindObject) return false;
  }
  JsArgList list;
  list.data = borrowed;
  list.count = code->count;
  OwnedValue result;
  const JsSourcePos& pos = code->node->pos;
  *status = CallStringMethodInPlace(variable->value.text, handler, &list, frame->env, pos,
                                    &result.value);
  list.data = nullptr;  // the block is this frame's
  list.count = 0;
  if (*status == 0) {
    *out = result.Take();
  } else if (*status != 2) {
    *status = WithFrame(*status, pos, kFrameMethod, code->atom);
  }
  return true;
}

}  // namespace

int CodeMethodCall(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  BmObject* object = FirstObject(code, frame);
  if (object == nullptr) {
    int status = 0;
    if (CallOnTextInPlace(code, frame, out, &status)) return status;
    return JsCodeAccess::EvalPath(code->node, frame->env, out);
  }
  object->AddRef();
  // An array's CallMethod calls its table's handler of the name; those
  // handlers, and a class object's methods, only read the argument list, so
  // it may stay in its holder.
  JsMethodFn handler =
      code->arrayMethod != nullptr && IsExactType<JsArray>(object) ? code->arrayMethod : nullptr;
  const bool class_object = handler == nullptr && IsClassObjectType(object);
  // A class method copies its arguments into its parameters before any
  // script runs, and `push` copies them into the array: both may read the
  // caller's variables and literals where they are instead of copies.
  static const JsMethodFn push = ArrayPushHandler();
  // While calls are traced the collector's script sees the arguments
  // first, so they are copied as before; the switch read here holds for
  // the call, as nothing runs between.
  BmVariant* borrowed[kBorrowedArgs];
  if ((class_object || (handler != nullptr && handler == push)) && !CallTraceOn() &&
      BorrowArgs(code, frame, borrowed)) {
    JsArgList list;
    list.data = borrowed;
    list.count = code->count;
    int status = CallHeldObject(code, frame, object, &list, handler, class_object, false, out);
    list.data = nullptr;  // the block is this frame's
    list.count = 0;
    return status;
  }
  return CallWithEvaluatedArgs(code, frame, object, handler, class_object, out);
}

namespace {

// "+" on a text that this evaluation owns: a text or an integer on the
// right joins it in place (the bytes "+" makes: both sides' ToStr), so a
// chain `a + b + c` grows one text instead of copying it at every step.
// Other right values take the general rules.
int AddToText(const JsCode* code, JsCodeFrame* frame, OwnedValue* left, BmVariant* out) {
  // A text or an integer that a literal or a variable holds is read where
  // it is (reading has no effect); anything else is evaluated and held, as
  // an object may run script when asked for its value.
  OwnedValue right;
  const BmVariant* value = CodePeek(code->b, frame);
  if (value == nullptr || (value->kind != kKindString && value->kind != kKindInteger)) {
    if (int status = Run(code->b, frame, &right.value)) return status;
    value = &right.value;
  }
  if (value->kind != kKindString && value->kind != kKindInteger) {
    return EvalBinaryValues(kOpAdd, left->value, *value, code->node->right->pos, out);
  }
  // An integer's text is its ToStr: the plain decimal digits.
  char digits[24];
  const char* bytes = digits;
  uint64_t length = 0;
  if (value->kind == kKindString) {
    bytes = value->text.Text();
    length = value->text.length;
  } else {
    length = static_cast<uint64_t>(std::to_chars(digits, digits + sizeof digits, value->integer).ptr -
                                   digits);
  }
  BmStr& text = left->value.text;
  const uint64_t old = text.length;
  // A text that long is refused before anything is allocated.
  if (old + length >= kMaxBufferBytes) return 5;
  if (length > 0) {
    if (int status = text.SetLength(old + length)) return status;
    memcpy(text.data + old, bytes, length);
  }
  *out = left->Take();
  return 0;
}

}  // namespace

namespace {

// BinaryGeneral past its first operand, held in *left.
int BinaryAfterLeft(const JsCode* code, JsCodeFrame* frame, OwnedValue* left, BmVariant* out);

// Each handler below answers its commonest integer case itself and hands
// everything else to a general part that is never inlined, so that the
// fast case pays for no saved registers or stack of the general one.
[[gnu::noinline]] int BinaryGeneral(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  const int64_t op = code->code;
  if (op >= kOpAdd) {
    // Both sides are read anyway; two integers that reading gives without
    // effect (literals, variables, members, elements and operators on
    // them, as `(a - a % b) / b`) are combined where they are.
    int64_t left = 0;
    int64_t right = 0;
    int64_t result = 0;
    if (code->peekDepth != 0 && PeekedOperand(code->a, frame, &left, kPeekedArithmeticDepth - 1) &&
        PeekedOperand(code->b, frame, &right, kPeekedArithmeticDepth - 1) &&
        IntegerArithmeticFast(op, left, right, &result)) {
      out->SetInteger(result);
      return 0;
    }
  }
  OwnedValue operand;
  if (int status = Run(code->a, frame, &operand.value)) return status;
  return BinaryAfterLeft(code, frame, &operand, out);
}

}  // namespace

int CodeBinaryComputed(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  // BinaryGeneral's road where the first operand is no code CodePeek
  // reads: it runs, and two integers combine at once.
  OwnedValue operand;
  if (int status = Run(code->a, frame, &operand.value)) return status;
  if (operand.value.kind == kKindInteger) {
    OwnedValue second;
    if (int status = Run(code->b, frame, &second.value)) return status;
    int64_t result = 0;
    if (second.value.kind == kKindInteger &&
        IntegerArithmeticFast(code->code, operand.value.integer, second.value.integer, &result)) {
      out->SetInteger(result);
      return 0;
    }
    return EvalBinaryValues(code->code, operand.value, second.value, code->node->right->pos, out);
  }
  return BinaryAfterLeft(code, frame, &operand, out);
}

int CodeBinaryAfterLeft(const JsCode* code, JsCodeFrame* frame, OwnedValue* left,
                        BmVariant* out) {
  return BinaryAfterLeft(code, frame, left, out);
}

namespace {

[[gnu::noinline]] int BinaryAfterLeft(const JsCode* code, JsCodeFrame* frame, OwnedValue* left,
                                      BmVariant* out) {
  const int64_t op = code->code;
  OwnedValue& operand = *left;
  const JsSourcePos& right_pos = code->node->right->pos;
  if (operand.value.kind == kKindInteger && op >= kOpAdd) {
    OwnedValue second;
    if (int status = Run(code->b, frame, &second.value)) return status;
    int64_t result = 0;
    if (second.value.kind == kKindInteger &&
        IntegerArithmeticFast(op, operand.value.integer, second.value.integer, &result)) {
      out->SetInteger(result);
      return 0;
    }
    return EvalBinaryValues(op, operand.value, second.value, right_pos, out);
  }
  if (op == kOpAdd && operand.value.kind == kKindString) return AddToText(code, frame, &operand, out);
  CodeOperand second(code->b, frame);
  return EvalBinaryOperator(op, operand.value, second, right_pos, out);
}

}  // namespace

int CodeBinary(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  int64_t left = 0;
  int64_t right = 0;
  int64_t combined = 0;
  if (ShapedIntegers(code, frame, &left, &right) &&
      IntegerArithmeticFast(code->code, left, right, &combined)) {
    out->SetInteger(combined);
    return 0;
  }
  return BinaryGeneral(code, frame, out);
}

int CodeTextChain(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  // Every piece is read before any is copied: reading has no effect, so
  // the pieces' texts stay where they are meanwhile. A text piece never
  // lives in PeekArrayElement's scratch values; an integer is written out
  // at once.
  struct Piece {
    const char* bytes;
    uint64_t length;
  };
  Piece pieces[kTextChainPieces];
  char digits[kTextChainPieces][24];
  uint64_t total = 0;
  for (uint32_t i = 0; i < code->count; ++i) {
    const BmVariant* value = CodePeek(code->list[i], frame);
    if (value == nullptr) return Run(code->a, frame, out);
    if (value->kind == kKindString) {
      pieces[i] = {value->text.Text(), value->text.length};
    } else if (value->kind == kKindInteger) {
      char* end = std::to_chars(digits[i], digits[i] + sizeof digits[i], value->integer).ptr;
      pieces[i] = {digits[i], static_cast<uint64_t>(end - digits[i])};
    } else {
      return Run(code->a, frame, out);
    }
    total += pieces[i].length;
  }
  // Past the largest text the joins one by one give their own answer; so
  // does an empty join (the literal's empty text).
  if (total == 0 || total >= kMaxBufferBytes) return Run(code->a, frame, out);
  BmStr text;
  if (int status = text.SetLength(total)) return status;  // as the last join's
  uint64_t at = 0;
  for (uint32_t i = 0; i < code->count; ++i) {
    if (pieces[i].length == 0) continue;
    memcpy(text.data + at, pieces[i].bytes, pieces[i].length);
    at += pieces[i].length;
  }
  out->SetString(std::move(text));
  return 0;
}

int CodeNot(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  OwnedValue operand;
  if (int status = Run(code->a, frame, &operand.value)) return status;
  out->SetBool(!operand.value.IsTrue());
  return 0;
}

int CodeNegate(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  OwnedValue operand;
  if (int status = Run(code->a, frame, &operand.value)) return status;
  return EvalNegation(code->node->pos, operand.value, out);
}

int CodeUnary(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  OwnedValue operand;
  if (int status = Run(code->a, frame, &operand.value)) return status;
  switch (code->code) {
    case kOpDelete:
      if (operand.value.kind != kKindObject) {
        return RaiseWithFrame("Argument of 'delete' is not an object.", code->node->pos);
      }
      out->SetUndefined();
      return 0;
    case kOpVoid:
      out->SetUndefined();
      return 0;
    default:  // typeof and unknown codes
      return 3;
  }
}

namespace {

[[gnu::noinline]] int IncDecGeneral(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  if (out != nullptr) return JsCodeAccess::IncDec(code->node, frame->env, out);
  OwnedValue dropped;
  return JsCodeAccess::IncDec(code->node, frame->env, &dropped.value);
}

}  // namespace

int CodeIncDec(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  JsVariable* variable = CodeLookup(code->a, frame);
  if (variable == nullptr || variable->value.kind != kKindInteger) {
    return IncDecGeneral(code, frame, out);
  }
  const int64_t op = code->code;
  const int64_t old = variable->value.integer;
  const int64_t updated = SteppedInteger(op, old);
  variable->value.integer = updated;
  return out != nullptr ? IntegerOut(op == kOpPreInc || op == kOpPreDec ? updated : old, out) : 0;
}

namespace {

bool ComparableInPlace(const BmVariant* a, const BmVariant* b) {
  return a != nullptr && b != nullptr && PlainInPlace(a) && PlainInPlace(b);
}

}  // namespace

int CodeComparison(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  if (const BmVariant* a = CodePeek(code->a, frame)) {
    const BmVariant* b = CodePeek(code->b, frame);
    if (ComparableInPlace(a, b)) return EvalComparisonValues(code->code, *a, *b, out);
  }
  OwnedValue a;
  OwnedValue b;
  if (int status = Run(code->a, frame, &a.value)) return status;
  if (int status = Run(code->b, frame, &b.value)) return status;
  return EvalComparisonValues(code->code, a.value, b.value, out);
}

namespace {

// CodeComparison's road for a condition once its left side ran and is held
// in left, with two integers answered without the value. A right side that
// reading has no effect on is read after the left one ran, which is when
// evaluating it would read it.
[[gnu::noinline]] int TruthAfterLeft(const JsCode* code, JsCodeFrame* frame, OwnedValue& left,
                                     bool* truth) {
  int64_t second = 0;
  if (left.value.kind == kKindInteger && QuickInteger(code->b, frame, &second) &&
      IntegerComparisonFast(code->code, left.value.integer, second, truth)) {
    return 0;
  }
  OwnedValue right;
  if (int status = Run(code->b, frame, &right.value)) return status;
  if (left.value.kind == kKindInteger && right.value.kind == kKindInteger &&
      IntegerComparisonFast(code->code, left.value.integer, right.value.integer, truth)) {
    return 0;
  }
  BmVariant value;
  int status = EvalComparisonValues(code->code, left.value, right.value, &value);
  if (status == 0) *truth = value.kind == kKindBool ? value.boolean != 0 : value.IsTrue();
  return status;
}

// The same with the left side run first.
[[gnu::noinline]] int TruthOfRun(const JsCode* code, JsCodeFrame* frame, bool* truth) {
  OwnedValue left;
  if (int status = Run(code->a, frame, &left.value)) return status;
  return TruthAfterLeft(code, frame, left, truth);
}

}  // namespace

int CodeCallComparedTruth(const JsCode* code, JsCodeFrame* frame, bool* truth) {
  OwnedValue left;
  if (int status = CodeCall(code->a, frame, &left.value)) return status;
  const BmVariant& right = code->b->node->value;
  if (left.value.kind == kKindInteger && right.kind == kKindInteger &&
      IntegerComparisonFast(code->code, left.value.integer, right.integer, truth)) {
    return 0;
  }
  return TruthAfterLeft(code, frame, left, truth);
}

namespace {

// A code whose value is always a bool: what ToBool reads of it is its truth.
bool GivesBool(const JsCode* code) {
  return code->run == CodeComparison ||
         (code->run == CodeBinary && (code->code == kOpAnd || code->code == kOpOr));
}

// CodeChainTruth's loop, inline in it and in StmtIfChain.
[[gnu::always_inline]] inline int ChainLoop(const JsCode* code, JsCodeFrame* frame, bool* truth) {
  const bool decides = code->code == kOpOr;
  const uint32_t last = code->count - 1;
  for (uint32_t i = 0;; ++i) {
    const JsCode* item = code->list[i];
    bool answer = false;
    bool done = false;
    if (item->run == CodeComparison) {
      // CodeCondition's shaped integers first, then integers read in
      // place (`up[row + c] == 0`).
      int64_t a = 0;
      int64_t b = 0;
      if ((item->shape & kShapeLeftSlot) != 0
              ? ShapedIntegers(item, frame, &a, &b)
              : item->a->run == CodeIndex && (item->shape & kShapeEqualsNull) == 0 &&
                    PeekArrayInteger(item->a, frame, &a) &&
                    ((item->shape & kShapeRightConstant) != 0 ? (b = item->constant, true)
                                                              : QuickInteger(item->b, frame, &b))) {
        done = IntegerComparisonFast(item->code, a, b, &answer);
      }
    } else if (item->count != 0 && item->run == CodeBinary) {
      // `(a && b) || (c && d)`: a listed chain inside.
      if (int status = CodeChainTruth(item, frame, &answer)) return status;
      done = true;
    }
    if (!done) {
      if (int status = CodePeekedCondition(item, frame, &answer)) return status;
    }
    if (answer == decides || i == last) {
      *truth = answer;
      return 0;
    }
  }
}

}  // namespace

[[gnu::noinline]] int CodeChainTruth(const JsCode* code, JsCodeFrame* frame, bool* truth) {
  return ChainLoop(code, frame, truth);
}

// A statement handler, here beside the loop it keeps inline.
int StmtIfChain(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  bool truth = false;
  if (int status = ChainLoop(code->a, frame, &truth)) return status;
  return RunIfBranch(code, frame, truth);
}

int CodeTruth(const JsCode* code, JsCodeFrame* frame, bool* truth) {
  if (code->run == CodeBinary && (code->code == kOpAnd || code->code == kOpOr) &&
      GivesBool(code->a)) {
    if (code->count > 2) return CodeChainTruth(code, frame, truth);
    // Two operands answer here without the list's loop.
    // `a < b && c == d`: the operator's bool is the left side's truth when
    // that decides, else the right side's; the right side runs only then.
    bool left = false;
    if (int status = CodeCondition(code->a, frame, &left)) return status;
    if (left != (code->code == kOpAnd)) {
      *truth = left;
      return 0;
    }
    return CodeCondition(code->b, frame, truth);
  }
  BmVariant value;
  if (code->run == CodeComparison) {
    // `f(x) < 0`: a left side that must run goes that way at once.
    const JsCodeFn left_run = code->a->run;
    if (left_run == CodeCall || left_run == CodeMethodCall) return TruthOfRun(code, frame, truth);
    const BmVariant* a = CodePeek(code->a, frame);
    const BmVariant* b = a != nullptr ? CodePeek(code->b, frame) : nullptr;
    if (b != nullptr && a->kind == kKindInteger && b->kind == kKindInteger &&
        IntegerComparisonFast(code->code, a->integer, b->integer, truth)) {
      return 0;
    }
    if (b != nullptr && b->kind == kKindNull && PlainInPlace(a)) {
      // `node == null` with a null on the right that is no literal.
      const int64_t op = code->code;
      if (op == kCmpEq || op == kCmpStrictEq || op == kCmpNe || op == kCmpStrictNe) {
        *truth = NullComparedAnswer(op, *a);
        return 0;
      }
    }
    if (ComparableInPlace(a, b)) {
      // A comparison's value is a bool: no object to release.
      int status = EvalComparisonValues(code->code, *a, *b, &value);
      if (status == 0) *truth = value.kind == kKindBool ? value.boolean != 0 : value.IsTrue();
      return status;
    }
    // `i < a.length`: both read without effect, in either order.
    int64_t first = 0;
    int64_t second = 0;
    if (CodePeekInteger(code->a, frame, &first) && CodePeekInteger(code->b, frame, &second) &&
        IntegerComparisonFast(code->code, first, second, truth)) {
      return 0;
    }
    return TruthOfRun(code, frame, truth);
  }
  int status = Run(code, frame, &value);
  if (status == 0) *truth = value.IsTrue();
  ReleaseValueObject(value);
  return status;
}

int CodeConditional(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  bool truth = false;
  if (int status = CodeCondition(code->a, frame, &truth)) return status;
  return Run(truth ? code->b : code->c, frame, out);
}

int CodeComma(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  OwnedValue value;
  for (uint32_t i = 0; i < code->count; ++i) {
    value.Reset();
    if (int status = Run(code->list[i], frame, &value.value)) return status;
  }
  *out = value.Take();
  return 0;
}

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
      if (out != nullptr) *out = value.Take();
      return 0;
    }
    BmObject* owner = target->run == CodeMember ? FirstObject(target, frame) : nullptr;
    if (owner != nullptr && StoreMemberCell(owner, target->atom, value.value)) {
      if (out != nullptr) *out = value.Take();
      return 0;
    }
    if (owner != nullptr && IsExactType<JsObject>(owner)) {
      // What the store does for a plain object, as the tree's shortcut.
      (void)static_cast<JsObject*>(owner)->JsObject::SetProperty(target->atom, value.value);
      if (out != nullptr) *out = value.Take();
      return 0;
    }
    JsReference ref;
    int status = 0;
    if (ResolveTarget(target, frame, &ref, &status)) {
      if (status == 0) status = JsCodeAccess::StoreReference(code->node, &ref, value.value);
      if (status != 0) return status;
      if (out != nullptr) *out = value.Take();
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
        if (out != nullptr) *out = value.Take();
        return 0;
      }
    } else if (StoreArrayElement(target, frame, value.value)) {
      if (out != nullptr) *out = value.Take();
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
    read = value->node->value.kind == kKindInteger;
    integer = value->node->value.integer;
  } else {
    JsArray* source = nullptr;
    uint64_t from = 0;
    read = SlotIndexedArray(value, frame, &source, &from) && source != nullptr &&
           source->IntegerAt(from, &integer);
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
  if (out != nullptr) *out = combined.Take();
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
    variable->value = combined->Take();
    return;
  }
  AddValueRef(combined->value);
  variable->value = combined->value;
  *out = combined->Take();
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
      !IntegerArithmeticFast(code->code, current, right.integer, &result)) {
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

int CodeArrayLiteral(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  JsArray* array = JsArray::New();
  if (array == nullptr) return 5;
  for (uint32_t i = 0; i < code->count; ++i) {
    OwnedValue element;
    int status = Run(code->list[i], frame, &element.value);
    if (status == 0) status = array->AppendCopy(element.value);
    if (status != 0) {
      array->Release();
      return status;
    }
  }
  out->SetObject(array);
  return 0;
}

int CodeObjectLiteral(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  // Room for every literal member in the object's own block.
  JsObject* object = JsObject::New(JsObject::RoomFor(code->count));
  if (object == nullptr) return 5;
  for (uint32_t i = 0; i < code->count; ++i) {
    const JsCode* member = code->list[i];  // atom: the key; a: the value
    OwnedValue value;
    if (int status = Run(member->a, frame, &value.value)) {
      object->Release();
      return status;
    }
    object->AddPropertyTaking(member->atom, &value.value);
  }
  out->SetObject(object);
  return 0;
}
