// Compiled expressions. Each handler does what the tree's evaluator does
// for its node shape, in the same order, with the same messages; when the
// shape's fast case does not hold before anything has been evaluated, it
// hands the whole node to the tree. This file holds the reads (names,
// members, elements, literals) and the helpers the other expression files
// share; calls, arithmetic, conditions and stores have files of their own.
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

// ComputedIndex's operand: a literal, a name in a filled slot or an
// operator (one fewer deep).
[[gnu::always_inline]] inline bool IndexOperand(const JsCode* code, const JsCodeFrame* frame,
                                                int64_t* value, int depth) {
  if (code->run == CodeLiteral) {
    const BmVariant& literal = code->literal;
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

}  // namespace

[[gnu::noinline]] int IntegerOut(int64_t value, BmVariant* out) {
  out->SetInteger(value);
  return 0;
}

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

bool StoreArrayElement(const JsCode* target, JsCodeFrame* frame, const BmVariant& value) {
  if (target->run != CodeIndex || target->a == nullptr) return false;
  uint64_t position = 0;
  JsArray* array = IndexedArray(target, frame, &position);
  if (array == nullptr) return false;
  (void)array->SetElemByIndex(position, value);
  return true;
}

[[gnu::noinline]] bool PeekArrayIntegerGeneral(const JsCode* code, JsCodeFrame* frame,
                                               int64_t* value) {
  if (code->b->run == CodeIndex && code->b->b->run == CodeIndex) return false;
  uint64_t position = 0;
  const JsArray* array = IndexedArray(code, frame, &position);
  return array != nullptr && array->IntegerAt(position, value);
}

namespace {

// PeekedArithmetic past its shaped integers: operands that nest. Out of
// line so that the innermost operator, the commonest, runs without this
// road's frame and register saves.
[[gnu::noinline]] bool PeekedNestedArithmetic(const JsCode* code, JsCodeFrame* frame,
                                              int64_t* value, int depth) {
  // Left unset: each is read only after PeekedOperand answered true, which
  // sets it, and zeroing them cost two stores a level.
  int64_t left;
  int64_t right;
  return depth > 0 && code->peekDepth != 0 && PeekedOperand(code->a, frame, &left, depth - 1) &&
         PeekedOperand(code->b, frame, &right, depth - 1) &&
         IntegerArithmeticFast(code->code, left, right, value);
}

}  // namespace

// PeekedOperand of a CodeBinary.
[[gnu::noinline]] bool PeekedArithmetic(const JsCode* code, JsCodeFrame* frame, int64_t* value,
                                        int depth) {
  int64_t left = 0;
  int64_t right = 0;
  // CodeBinary's own first answer: two integers of filled slots or a
  // literal. An operator with an operator for an operand (peekDepth 2 or
  // more) has no such shape, so it skips the slot reads that would fail.
  if (code->peekDepth < 2 && ShapedIntegers(code, frame, &left, &right)) {
    return IntegerArithmeticFast(code->code, left, right, value);
  }
  return PeekedNestedArithmetic(code, frame, value, depth);
}

[[gnu::noinline]] bool PeekedOperandGeneral(const JsCode* code, JsCodeFrame* frame,
                                            int64_t* value) {
  if (const BmVariant* peeked = CodePeek(code, frame)) {
    *value = peeked->integer;
    return peeked->kind == kKindInteger;
  }
  // `v.length` and `list[i].x`, which CodePeek leaves to CodePeekInteger.
  return (code->run == CodeMember || code->run == CodeIndexMember ||
          code->run == CodeTextCodeAt) &&
         CodePeekInteger(code, frame, value);
}

int CodeLiteral(const JsCode* code, JsCodeFrame*, BmVariant* out) {
  out->Assign(code->literal);
  return 0;
}

int CodeName(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  if (JsVariable* variable = CodeLookup(code, frame)) {
    out->Assign(variable->value);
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

// CodeMember past its commonest case: `o.x` and `this.x` of a plain object
// read the member as the tree's shortcut does; `v.length` of a text or an
// array answers the length.
[[gnu::noinline]] int CodeMemberRest(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  JsVariable* variable = code->a != nullptr ? CodeLookup(code->a, frame) : nullptr;
  BmObject* object = code->a == nullptr ? frame->env->thisObject
                     : variable != nullptr && variable->value.kind == kKindObject
                         ? variable->value.object
                         : nullptr;
  if (object != nullptr) {
    if (IsExactType<JsObject>(object)) {
      JsObject* plain = static_cast<JsObject*>(object);
      if (JsMember* member = plain->members.FindHinted(code->atom, &code->memberHint)) {
        out->Assign(member->value);
        AddValueRef(*out);
        return 0;
      }
    } else if (code->code != 0 && code->a != nullptr && IsExactType<JsArray>(object)) {
      out->SetInteger(static_cast<int64_t>(static_cast<JsArray*>(object)->Count()));
      return 0;
    } else if (const BmVariant* cell = object->FindMemberCell(code->atom, 0)) {
      out->Assign(*cell);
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

// CodeMember's answer for a member it found: a text copied, an object
// counted.
[[gnu::noinline]] int CopyMemberOut(const BmVariant& value, BmVariant* out) {
  out->Assign(value);
  AddValueRef(*out);
  return 0;
}

// CodeMember's answer for `o.x` of an object in a filled slot that is not
// exactly a plain object: its cell, else the general road.
[[gnu::noinline]] int ReadObjectMember(const JsCode* code, JsCodeFrame* frame, BmObject* object,
                                       BmVariant* out) {
  const BmVariant* cell = object->FindMemberCell(code->atom, 0);
  return cell != nullptr ? CopyMemberOut(*cell, out) : ReadTarget(code, frame, out);
}

}  // namespace

[[gnu::flatten]] int CodeMember(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  // `node.left` of an object in a filled slot into a value without a text:
  // a plain object's member other than a text is copied by its words and
  // counted here, with no registers to save.
  if ((code->shape & kShapeLeftSlot) == 0 || code->code != 0 || out->text.data != nullptr) {
    return CodeMemberRest(code, frame, out);
  }
  const JsVariable* variable = frame->slots[code->a->slot];
  if (variable == nullptr || variable->value.kind != kKindObject ||
      variable->value.object == nullptr) {
    return CodeMemberRest(code, frame, out);
  }
  BmObject* object = variable->value.object;
  if (!IsExactType<JsObject>(object)) return ReadObjectMember(code, frame, object, out);
  const JsMember* member =
      static_cast<JsObject*>(object)->members.FindAtHint(code->atom, &code->memberHint);
  if (member == nullptr) return CodeMemberRest(code, frame, out);
  if (member->value.kind == kKindString) return CopyMemberOut(member->value, out);
  out->kind = member->value.kind;
  out->text.length = 0;
  memcpy(&out->integer, &member->value.integer, sizeof(out->integer));
  AddValueRef(*out);
  return 0;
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

// The first member named atom of the array's element at position when the
// element is a plain object that has one (what CodeIndexMember reads
// there), or null. The member lives in the object the array holds, so it
// outlasts the element's borrowed view. Reading has no effect.
JsMember* PlainElementMember(const JsArray* array, uint64_t position, uint64_t atom) {
  // An object element lives in its word (a heap element is never one), so
  // the word alone tells it, without a view of the element.
  BmObject* object = array->ObjectAt(position);
  if (object == nullptr || !IsExactType<JsObject>(object)) return nullptr;
  return static_cast<JsObject*>(object)->FindMember(atom);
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
    if (code->code == 0) {
      // `key < node.key`: the member where it lies, as CodePeek reads it.
      const BmVariant* cell = PeekMemberCell(code, frame);
      if (cell == nullptr || cell->kind != kKindInteger) return false;
      *value = cell->integer;
      return true;
    }
    if (code->a == nullptr) return false;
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
  if (code->run == CodeTextCodeAt) return TextCodeAt(code, frame, value);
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
  out->Assign(member->value);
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
    // Nothing reaches the object before it is filled.
    object->AddPropertyTakingKeepingMark(member->atom, &value.value);
  }
  if (code->code != 0) object->members.ForgetNamesDistinct();  // a key repeats
  out->SetObject(object);
  return 0;
}

const BmVariant* CodePeekRest(const JsCode* code, JsCodeFrame* frame) {
  if (code->run == CodeName) {
    // Its callers read a filled slot already: a free name (one that callers'
    // frames hold) is searched at once.
    JsVariable* variable = frame->env->FindVariable(code->atom);
    return variable != nullptr ? &variable->value : nullptr;
  }
  if (code->run == CodeIndex) return PeekArrayElement(code, frame);
  return nullptr;
}
