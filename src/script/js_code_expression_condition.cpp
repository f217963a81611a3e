// Compiled comparisons and conditions: a comparison's value, a
// condition's truth (chains of && and || included), ?: and the comma.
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

// What `==` or `!=` (op) answers for two texts: equal byte for byte, as
// Equals finds them.
inline bool TextsCompared(int64_t op, const BmStr& a, const BmStr& b) {
  const bool same = a.length == b.length && memcmp(a.Text(), b.Text(), a.length) == 0;
  return same == (op == kCmpEq);
}

// TextsCompared, and `<`, `<=`, `>` and `>=` of two texts as Compare
// orders them, case counting: byte by byte up to a zero byte. False for any
// other operator.
inline bool TextsComparedOrOrdered(int64_t op, const BmStr& a, const BmStr& b, bool* truth) {
  if (op == kCmpEq || op == kCmpNe) {
    *truth = TextsCompared(op, a, b);
    return true;
  }
  const int order = strcmp(a.Text(), b.Text());
  switch (op) {
    case kCmpLt:
      *truth = order < 0;
      return true;
    case kCmpLe:
      *truth = order <= 0;
      return true;
    case kCmpGt:
      *truth = order > 0;
      return true;
    case kCmpGe:
      *truth = order >= 0;
      return true;
    default:
      return false;
  }
}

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

// `s.charAt(i) == '-'`: the character compared where it lies. Out of
// line, so that TextComparedTruth's peeked road saves no registers.
[[gnu::noinline]] int CharAtComparedTruth(const JsCode* code, JsCodeFrame* frame, bool* truth) {
  bool same = false;
  if (TextCharAtEquals(code->a, frame, code->b->literal.text, &same)) {
    *truth = same == (code->code == kCmpEq);
    return 0;
  }
  return CodeTruth(code, frame, truth);
}

// `a.dept != b.dept`, `a.pay < b.pay`: the member is read once, and an
// integer or a text compared with the other side where both lie, as
// CodeTruth compares them; anything else is CodeTruth's (reading has no
// effect). Out of line, as NullComparedTruth.
[[gnu::noinline]] int MemberComparedTruth(const JsCode* code, JsCodeFrame* frame, bool* truth) {
  if (const BmVariant* a = MemberCell(code->a, frame)) {
    if (a->kind == kKindInteger) {
      int64_t b = 0;
      if (QuickInteger(code->b, frame, &b) &&
          IntegerComparisonFast(code->code, a->integer, b, truth)) {
        return 0;
      }
    } else if (a->kind == kKindString) {
      // `a.dept != b.dept`: the other member read here too.
      const BmVariant* b = code->b->run == CodeMember && code->b->code == 0
                               ? MemberCell(code->b, frame)
                               : CodePeek(code->b, frame);
      if (b != nullptr && b->kind == kKindString &&
          TextsComparedOrOrdered(code->code, a->text, b->text, truth)) {
        return 0;
      }
    }
  }
  return CodeTruth(code, frame, truth);
}

// CodeTruth of `kind == '+'` (kShapeRightText): a left side that CodePeek
// reads as a text is equal to the literal as Equals finds two texts, byte
// for byte, which is what CodeTruth answers; no integer can come of the
// literal. Out of line, as NullComparedTruth.
[[gnu::noinline]] int TextComparedTruth(const JsCode* code, JsCodeFrame* frame, bool* truth) {
  if (code->a->run == CodeTextCharAt) return CharAtComparedTruth(code, frame, truth);
  const BmVariant* a = CodePeek(code->a, frame);
  if (a != nullptr && a->kind == kKindString) {
    *truth = TextsCompared(code->code, a->text, code->b->literal.text);
    return 0;
  }
  return CodeTruth(code, frame, truth);
}

}  // namespace

int CodePeekedCondition(const JsCode* code, JsCodeFrame* frame, bool* truth) {
  if ((code->shape & (kShapeEqualsNull | kShapeRightText | kShapeLeftMember)) != 0) {
    if ((code->shape & kShapeEqualsNull) != 0) return NullComparedTruth(code, frame, truth);
    if ((code->shape & kShapeRightText) != 0) return TextComparedTruth(code, frame, truth);
    return MemberComparedTruth(code, frame, truth);
  }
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
  const BmVariant& right = code->b->literal;
  if (left.value.kind == kKindInteger && right.kind == kKindInteger &&
      IntegerComparisonFast(code->code, left.value.integer, right.integer, truth)) {
    return 0;
  }
  return TruthAfterLeft(code, frame, left, truth);
}

// Beside the call's comparison, which it takes inline.
int StmtIfCallCompared(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  bool truth = false;
  if (int status = CodeCallComparedTruth(code->a, frame, &truth)) return status;
  return RunIfBranch(code, frame, truth);
}

namespace {

// A code whose value is always a bool: what ToBool reads of it is its truth.
bool GivesBool(const JsCode* code) {
  return code->run == CodeComparison ||
         (code->run == CodeBinary && (code->code == kOpAnd || code->code == kOpOr));
}

// A chain of kShapeConstantPair whose two names hold integers: both
// comparisons answered here (true, with *truth set), as the chain's own
// loop answers them, since reading a name has no effect; false, with
// nothing read that matters, otherwise.
[[gnu::always_inline]] inline bool ConstantPairTruth(const JsCode* chain, const JsCodeFrame* frame,
                                                     bool* truth) {
  const JsCode* first = chain->list[0];
  const JsCode* second = chain->list[1];
  const JsVariable* a = frame->slots[first->a->slot];
  const JsVariable* b = frame->slots[second->a->slot];
  if (a == nullptr || b == nullptr || a->value.kind != kKindInteger ||
      b->value.kind != kKindInteger) {
    return false;
  }
  // Codes from kCmpEq to kCmpGe (ConstantPair), as IntegerComparisonFast
  // answers them; written out, so that the unit keeps that one inline
  // where it was.
  auto compared = [](int64_t code, int64_t x, int64_t literal) __attribute__((always_inline)) {
    if (code >= kCmpLt) {
      return code == kCmpLt ? x < literal
             : code == kCmpLe ? x <= literal
             : code == kCmpGt ? x > literal
                              : x >= literal;
    }
    return (x == literal) == (code <= kCmpStrictEq);
  };
  const bool one = compared(first->code, a->value.integer, first->constant);
  const bool two = compared(second->code, b->value.integer, second->constant);
  *truth = chain->code == kOpOr ? one || two : one && two;
  return true;
}

// CodeChainTruth of a chain of kShapeConstantPair inside another.
[[gnu::noinline]] int PairChainTruth(const JsCode* chain, JsCodeFrame* frame, bool* truth) {
  if (ConstantPairTruth(chain, frame, truth)) return 0;
  return CodeChainTruth(chain, frame, truth);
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
      const auto inner = (item->shape & kShapeConstantPair) != 0 ? PairChainTruth : CodeChainTruth;
      if (int status = inner(item, frame, &answer)) return status;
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

int StmtIfConstantPair(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  bool truth = false;
  if (ConstantPairTruth(code->a, frame, &truth)) return RunIfBranch(code, frame, truth);
  return StmtIfChain(code, frame, out);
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
    if (b != nullptr && a->kind == kKindString && b->kind == kKindString &&
        (code->code == kCmpEq || code->code == kCmpNe)) {
      // `kind == '+'`: without the comparison's value.
      *truth = TextsCompared(code->code, a->text, b->text);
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
  value.TakeInto(out);
  return 0;
}
