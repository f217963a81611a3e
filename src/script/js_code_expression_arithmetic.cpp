// Compiled arithmetic and text joins: binary operators, chains of "+" on
// texts, unary operators and ++/-- of a name.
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
  left->TakeInto(out);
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

int CodeBinaryRunRight(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  // The first operand's integer is what running it gives, held before the
  // second one runs (which may change the variable it came from).
  int64_t first = 0;
  if (!QuickInteger(code->a, frame, &first)) return CodeBinaryComputed(code, frame, out);
  OwnedValue second;
  if (int status = Run(code->b, frame, &second.value)) return status;
  int64_t result = 0;
  if (second.value.kind == kKindInteger &&
      IntegerArithmeticFast(code->code, first, second.value.integer, &result)) {
    out->SetInteger(result);
    return 0;
  }
  BmVariant left;
  left.SetInteger(first);
  return EvalBinaryValues(code->code, left, second.value, code->node->right->pos, out);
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
  if (operand.value.kind == kKindInteger && op >= kOpAdd) {
    OwnedValue second;
    if (int status = Run(code->b, frame, &second.value)) return status;
    int64_t result = 0;
    if (second.value.kind == kKindInteger &&
        IntegerArithmeticFast(op, operand.value.integer, second.value.integer, &result)) {
      out->SetInteger(result);
      return 0;
    }
    // The right operand's position lies in the syntax tree, which the
    // compiled roads otherwise leave out of the cache: read only here.
    return EvalBinaryValues(op, operand.value, second.value, code->node->right->pos, out);
  }
  if (op == kOpAdd && operand.value.kind == kKindString) return AddToText(code, frame, &operand, out);
  CodeOperand second(code->b, frame);
  return EvalBinaryOperator(op, operand.value, second, code->node->right->pos, out);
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

namespace {

// Appends length bytes to text, whose buffer holds *room bytes; the
// buffer at least doubles when it must grow, so that a line built from a
// dozen pieces moves a few times instead of at each piece.
[[gnu::always_inline]] inline int AppendBytes(const char* bytes, uint64_t length, BmStr* text,
                                              uint64_t* room) {
  if (length == 0) return 0;
  const uint64_t at = text->length;
  // A text that long is refused before anything is allocated.
  if (at + length >= kMaxBufferBytes) return 5;
  const uint64_t need = at + length + 1;
  if (need > *room) {
    // Never past the thread's buffer limit for room the text does not need.
    const uint64_t size = std::max(need, std::min(2 * *room, ThreadBufferLimit()));
    if (int status = ReallocBuffer(&text->data, size)) return status;
    *room = size;
  }
  memcpy(text->data + at, bytes, length);
  text->data[at + length] = 0;
  text->length = at + length;
  return 0;
}

// AppendBytes of the text or integer value.
int AppendPiece(const BmVariant& value, BmStr* text, uint64_t* room) {
  if (value.kind == kKindString) return AppendBytes(value.text.Text(), value.text.length, text, room);
  char digits[24];
  const auto length = static_cast<uint64_t>(
      std::to_chars(digits, digits + sizeof digits, value.integer).ptr - digits);
  return AppendBytes(digits, length, text, room);
}

// The step `from` steps below code in a CodeTextAppends chain (0: code):
// only a step that leaves the joining road needs its own node.
const JsCode* TextAppendStep(const JsCode* code, uint32_t from) {
  for (; from > 0; --from) code = code->a;
  return code;
}

}  // namespace

int CodeTextAppends(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  // The operands as the compiler listed them, so that the steps' own nodes
  // are not read on every run.
  const JsCode* const* operands = code->list;
  const JsTextPiece* pieces = code->textPieces;
  const uint32_t count = code->count;
  OwnedValue held;
  if (int status = Run(operands[0], frame, &held.value)) return status;
  // Steps run innermost first; each piece is read or run only after the
  // text so far is joined, as the steps one by one do.
  uint64_t room = 0;
  for (uint32_t i = 1; i <= count; ++i) {
    if (held.value.kind != kKindString) {
      OwnedValue next;
      const JsCode* step = TextAppendStep(code, count - i);
      if (int status = BinaryAfterLeft(step, frame, &held, &next.value)) return status;
      std::swap(held.value, next.value);  // next ends what held had
      room = held.value.text.length + 1;
      continue;
    }
    if (room == 0) room = held.value.text.length + 1;
    if (pieces != nullptr && pieces[i].bytes != nullptr) {
      if (int status = AppendBytes(pieces[i].bytes, pieces[i].length, &held.value.text, &room)) {
        return status;
      }
      continue;
    }
    OwnedValue right;
    const JsCode* operand = operands[i];
    const BmVariant* value = CodePeek(operand, frame);
    if (value == nullptr || (value->kind != kKindString && value->kind != kKindInteger)) {
      if (int status = Run(operand, frame, &right.value)) return status;
      value = &right.value;
    }
    if (value->kind != kKindString && value->kind != kKindInteger) {
      OwnedValue next;
      const JsSourcePos& pos = TextAppendStep(code, count - i)->node->right->pos;
      if (int status = EvalBinaryValues(kOpAdd, held.value, *value, pos, &next.value)) return status;
      std::swap(held.value, next.value);  // next ends what held had
      room = held.value.text.length + 1;
      continue;
    }
    if (int status = AppendPiece(*value, &held.value.text, &room)) return status;
  }
  held.TakeInto(out);
  return 0;
}

namespace {

// A CodeTextChain's pieces, each read where it lies: a text's bytes, or an
// integer written out at once into digits. False, with nothing evaluated,
// when a piece is neither (the chain's joins one by one answer then).
struct JoinPieces {
  struct Piece {
    const char* bytes;
    uint64_t length;
  };
  Piece pieces[kTextChainPieces];
  char digits[kTextChainPieces][24];
  uint64_t total = 0;

  bool Read(const JsCode* code, JsCodeFrame* frame) {
    for (uint32_t i = 0; i < code->count; ++i) {
      const BmVariant* value = CodePeek(code->list[i], frame);
      if (value == nullptr) return false;
      if (value->kind == kKindString) {
        pieces[i] = {value->text.Text(), value->text.length};
      } else if (value->kind == kKindInteger) {
        char* end = std::to_chars(digits[i], digits[i] + sizeof digits[i], value->integer).ptr;
        pieces[i] = {digits[i], static_cast<uint64_t>(end - digits[i])};
      } else {
        return false;
      }
      total += pieces[i].length;
    }
    // Past the largest text the joins one by one give their own answer;
    // so does an empty join (the literal's empty text).
    return total != 0 && total < kMaxBufferBytes;
  }

  // Copies pieces first to last - 1 (those with bytes) to at.
  void CopyTo(char* at, uint32_t first, uint32_t last) const {
    for (uint32_t i = first; i < last; ++i) {
      if (pieces[i].length == 0) continue;
      memcpy(at, pieces[i].bytes, pieces[i].length);
      at += pieces[i].length;
    }
  }
};

}  // namespace

int CodeTextChain(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  // Every piece is read before any is copied: reading has no effect, so
  // the pieces' texts stay where they are meanwhile. A text piece never
  // lives in PeekArrayElement's scratch values.
  JoinPieces chain;
  if (!chain.Read(code, frame)) return Run(code->a, frame, out);
  BmStr text;
  if (int status = text.SetLength(chain.total)) return status;  // as the last join's
  chain.CopyTo(text.data, 0, code->count);
  out->SetString(std::move(text));
  return 0;
}

int CodeAssignTextChain(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  // `s = ' ' + s` or `s = s + ' '` as a statement, s a text: it grows in
  // its own block, where the join would make a new text and free the old.
  // The other pieces are no part of s's block (a text's block is its own,
  // and the compiler took a chain that names s once), so they stay where
  // they are while it grows.
  JsVariable* variable = frame->slots[code->a->slot];
  if (out == nullptr && variable != nullptr && variable->value.kind == kKindString) {
    const JsCode* join = code->b;
    JoinPieces chain;
    BmStr& text = variable->value.text;
    const uint64_t old = text.length;
    if (chain.Read(join, frame) && text.SetLength(chain.total) == 0) {
      const uint32_t count = join->count;
      if (code->code == 0) {
        chain.CopyTo(text.data + old, 1, count);
      } else {
        memmove(text.data + chain.total - old, text.data, old);
        chain.CopyTo(text.data, 0, count - 1);
      }
      return 0;
    }
  }
  return CodeAssign(code, frame, out);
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
