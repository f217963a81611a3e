// What the operators and comparisons of the script language do with values.
//
// The language is not JavaScript in its conversions: "||" and "&&" demand a
// boolean-like left operand, arithmetic keeps 64-bit integers apart from
// reals (integer results wrap around), "+" concatenates text as soon as one
// side is not a number, equality never converts between text and numbers,
// reals compare equal within 1e-10 and mixed kinds order by kind.
//
// The evaluator supplies the right operand of a binary operator through a
// JsOperand so that "||" and "&&" can leave it unevaluated. Every message
// raised here carries a call-stack frame (kind 0) at the position given:
// the right operand's for binary operators, the operator's for negation.
// Operands are borrowed; an object result carries one reference.
#pragma once

#include <cstdint>

#include "base/bm_variant.h"
#include "base/js_source_pos.h"

// The right operand of a binary operator, evaluated at most once on demand.
class JsOperand {
 public:
  // The operand's value; an object in it carries one reference, which the
  // operator releases after use.
  [[nodiscard]] virtual int Evaluate(BmVariant* out) = 0;

 protected:
  ~JsOperand() = default;
};

// An operand that is already a value (borrowed; no reference is taken).
class JsValueOperand final : public JsOperand {
 public:
  explicit JsValueOperand(const BmVariant& value) : value_(value) {}
  int Evaluate(BmVariant* out) override;

 private:
  const BmVariant& value_;
};

// The truncated quotient "/" and the remainder "%" give for two integers
// and a non-zero divisor; INT64_MIN / -1 wraps to itself and its remainder
// is 0. Out of line: a divide outlasts the call, and inlined it would
// widen the frames of the evaluator's recursive functions.
int64_t IntegerQuotient(int64_t a, int64_t b);
int64_t IntegerRemainder(int64_t a, int64_t b);

// "+" of two integers, wrapping as EvalBinaryOperator does.
[[gnu::always_inline]] inline int64_t WrappingAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// "+", "-" and "*" of two integers, wrapping as EvalBinaryOperator does,
// and "/" (truncated) and "%" by a non-zero integer: true with *out set;
// false for any other code or a zero divisor (the general road, which
// raises "Zero divide" for "/").
[[gnu::always_inline]] inline bool IntegerArithmeticFast(int64_t code, int64_t a, int64_t b,
                                                      int64_t* out) {
  const auto ua = static_cast<uint64_t>(a);
  const auto ub = static_cast<uint64_t>(b);
  switch (code) {
    case 8:  // kOpAdd
      *out = WrappingAdd(a, b);
      return true;
    case 9:  // kOpSub
      *out = static_cast<int64_t>(ua - ub);
      return true;
    case 10:  // kOpMul
      *out = static_cast<int64_t>(ua * ub);
      return true;
    case 11:  // kOpDiv
      if (b == 0) return false;
      *out = IntegerQuotient(a, b);
      return true;
    case 12:  // kOpMod
      if (b == 0) return false;
      *out = IntegerRemainder(a, b);
      return true;
    default:
      return false;
  }
}

// IntegerArithmeticFast with the operator commonest at its caller (a loop's
// sum, a recursion's n - 1) tested before the operators' table.
template <int64_t kFirst>
[[gnu::always_inline]] inline bool IntegerArithmeticFirst(int64_t code, int64_t a, int64_t b,
                                                       int64_t* out) {
  if (code == kFirst) return IntegerArithmeticFast(kFirst, a, b, out);
  return IntegerArithmeticFast(code, a, b, out);
}

// The equality and ordering comparisons of two integers, as Equals,
// StrictEquals and Compare answer them (EvalComparisonValues' answers):
// true with *truth set; false for any other code (the general road).
inline bool IntegerComparisonFast(int64_t code, int64_t a, int64_t b, bool* truth) {
  switch (code) {
    case 0:  // kCmpEq
    case 1:  // kCmpStrictEq
      *truth = a == b;
      return true;
    case 2:  // kCmpNe
    case 3:  // kCmpStrictNe
      *truth = a != b;
      return true;
    case 4:  // kCmpLt
      *truth = a < b;
      return true;
    case 5:  // kCmpLe
      *truth = a <= b;
      return true;
    case 6:  // kCmpGt
      *truth = a > b;
      return true;
    case 7:  // kCmpGe
      *truth = a >= b;
      return true;
    default:
      return false;
  }
}

// Binary operator codes 0 to 12 (kOpOr ... kOpMod) on an evaluated left
// value. 0, 8 with a message, or 3 without one (a right operand of a
// bitwise, shift or "%" operator, or of real arithmetic, that is not a
// number; a text other than "0" and "1" left of "||" or "&&"; an unknown
// code). The most negative integer divided by -1 gives itself (wrapping),
// and its remainder by -1 gives 0.
[[nodiscard]] int EvalBinaryOperator(int64_t code, const BmVariant& left, JsOperand& right,
                                     const JsSourcePos& right_pos, BmVariant* result);
// The same with both operands as values.
[[nodiscard]] int EvalBinaryValues(int64_t code, const BmVariant& left, const BmVariant& right,
                                   const JsSourcePos& right_pos, BmVariant* result);

// Unary minus on the primitive: integers negate (wrapping), reals flip their
// sign; any other kind raises "Operand is not numeric".
[[nodiscard]] int EvalNegation(const JsSourcePos& op_pos, const BmVariant& value,
                               BmVariant* result);

// "===": equal kinds and equal values without reduction; dates only when
// every field and the zone agree; objects only when they are the same one.
bool StrictEquals(const BmVariant& a, const BmVariant& b);

// Comparison codes 0 to 8 (kCmpEq ... kCmpInstanceof) on evaluated values;
// the result is a bool. 3 for an unknown code.
[[nodiscard]] int EvalComparisonValues(int64_t code, const BmVariant& left, const BmVariant& right,
                                       BmVariant* result);
