/*
 * Evaluates script operators on ready-made values and compares a short text of the outcome. Binary
 * runs EvalBinaryValues and passes status and result to Describe, which folds values and failures
 * into one string, so a table row can expect either. The logical operators go through
 * EvalBinaryOperator with a CountingOperand, because there the number of times the right side runs
 * is part of the behaviour. Negation and comparison are called directly and their results read
 * from the variant. The text of a status 8 failure is not in the result, so it is fetched right
 * after the call that failed.
 */
#include "script/js_operators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "base/thread_error.h"
#include "script/js_token.h"
#include "script/script_value_util.h"

namespace {

// What an operation gave: "i:3", "r:3.5", "s:12", "b:true", or "#8 <message>"
// and "#3" for failures.
std::string Describe(int status, const BmVariant& v) {
  // Only status 8 comes with a message, fetched apart from the arguments. Other failures show just
  // their number, and v is not looked at for any failure.
  if (status == 8) return "#8 " + LastMessage();
  if (status != 0) return "#" + std::to_string(status);
  switch (v.kind) {
    case kKindInteger:
      return "i:" + std::to_string(v.integer);
    case kKindReal: {
      // %g keeps six significant digits, so the longest text, such as r:-1.79769e+308, has 15
      // characters and fits easily. Reals that differ only beyond six digits print alike.
      char buf[40];
      snprintf(buf, sizeof buf, "r:%g", v.real);
      return buf;
    }
    case kKindString:
      return "s:" + TextOf(v.text);
    case kKindBool:
      return v.boolean ? "b:true" : "b:false";
    case kKindNull:
      return "null";
    case kKindUndefined:
      return "undefined";
    default:
      return "?";
  }
}

std::string Binary(int64_t code, const BmVariant& a, const BmVariant& b) {
  BmVariant result;
  // Describe takes the result by reference, so it sees what the evaluation wrote whichever
  // argument is evaluated first. A by-value parameter could copy the variant before it was filled.
  return Describe(EvalBinaryValues(code, a, b, JsSourcePos(), &result), result);
}

// A right operand that counts its evaluations.
class CountingOperand final : public JsOperand {
 public:
  explicit CountingOperand(BmVariant value) : value_(value) {}
  int Evaluate(BmVariant* out) override {
    // Returns 0 every time, so a failing status in the logical table comes from the operator and
    // not from its right side.
    ++evaluations;
    *out = value_;
    return 0;
  }
  int evaluations = 0;

 private:
  BmVariant value_;
};

// Integer rows truncate toward zero: -7 / 2 is -3 with remainder -1, since -3 * 2 - 1 = -7. Shift
// counts use their low six bits, so 1 << 64 is 1 << 0, and -1 >>> 60 leaves the top four bits, 15.
// Overflow wraps: INT64_MAX + 1 becomes INT64_MIN.
TEST(JsOperatorsTest, BinaryOperatorTable) {
  // A default-constructed variant is undefined, and adding it to 1 gives the text 1undefined.
  const BmVariant undef;
  // With + only numeric pairs add. Other pairs join as text, where null contributes nothing and
  // true its name. For - and * the message depends on the pair: "a" - 1 asks for an integer, "a" *
  // 1.5 for a real number, while 1.5 - "a" gives a bare 3.
  struct Case {
    int64_t code;
    BmVariant left;
    BmVariant right;
    const char* expected;
  } cases[] = {
      {kOpDiv, IntValue(-7), IntValue(2), "i:-3"},
      {kOpMod, IntValue(-7), IntValue(2), "i:-1"},
      {kOpDiv, IntValue(7), IntValue(2), "i:3"},
      {kOpDiv, IntValue(7), IntValue(0), "#8 Zero divide"},
      {kOpMod, IntValue(7), IntValue(0), "#8 Zero divide"},
      {kOpDiv, RealValue(7.0), IntValue(0), "#8 Zero divide"},
      {kOpDiv, IntValue(7), RealValue(0.0), "#8 Zero divide"},
      {kOpDiv, RealValue(1.0), RealValue(NAN), "r:nan"},  // a NaN divisor is no zero
      {kOpShl, IntValue(1), IntValue(64), "i:1"},
      {kOpShl, IntValue(-1), IntValue(63), "i:-9223372036854775808"},
      {kOpShr, IntValue(-16), IntValue(2), "i:-4"},
      {kOpUShr, IntValue(-1), IntValue(60), "i:15"},
      {kOpBitOr, RealValue(5.9), IntValue(0), "i:5"},
      {kOpBitAnd, IntValue(6), IntValue(3), "i:2"},
      {kOpBitXor, IntValue(6), IntValue(3), "i:5"},
      {kOpBitOr, StrValue("1"), IntValue(0), "#8 Operand is not integer"},
      {kOpBitOr, IntValue(1), StrValue("1"), "#3"},
      {kOpAdd, StrValue("1"), IntValue(2), "s:12"},
      {kOpAdd, IntValue(1), StrValue("a"), "s:1a"},
      {kOpAdd, IntValue(1), NullValue(), "s:1"},
      {kOpAdd, IntValue(1), undef, "s:1undefined"},
      {kOpAdd, BoolValue(true), IntValue(1), "s:true1"},
      {kOpAdd, IntValue(1), IntValue(2), "i:3"},
      {kOpAdd, IntValue(1), RealValue(2.5), "r:3.5"},
      {kOpAdd, IntValue(INT64_MAX), IntValue(1), "i:-9223372036854775808"},
      {kOpSub, StrValue("a"), IntValue(1), "#8 Operand 1 is not integer"},
      {kOpSub, IntValue(1), StrValue("a"), "#8 Operand 2 is not integer"},
      {kOpSub, RealValue(1.5), StrValue("a"), "#3"},
      {kOpMul, StrValue("a"), RealValue(1.5), "#8 Operand 1 is not a real number"},
      {kOpMul, IntValue(INT64_MIN), IntValue(-1), "i:-9223372036854775808"},
      // Not representable: the quotient wraps, the remainder is 0; no trap.
      {kOpDiv, IntValue(INT64_MIN), IntValue(-1), "i:-9223372036854775808"},
      {kOpMod, IntValue(INT64_MIN), IntValue(-1), "i:0"},
      {kOpMod, IntValue(INT64_MIN), IntValue(3), "i:-2"},
      // Beyond 32 bits whatever the operands' width.
      {kOpDiv, IntValue(INT32_MIN), IntValue(-1), "i:2147483648"},
      {99, IntValue(1), IntValue(1), "#3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.expected);
    EXPECT_EQ(Binary(c.code, c.left, c.right), c.expected);
  }
}

// Operands on both sides of the 31-bit and 32-bit edges divide as 64-bit
// integers do.
TEST(JsOperatorsTest, QuotientsAndRemaindersAgreeAcrossTheNarrowEdge) {
  // int64_t{1} widens the sums before they are done, as INT32_MAX + 1 would overflow in int. The
  // 13 values are paired with each other in both roles.
  const int64_t values[] = {0,
                            1,
                            7,
                            -7,
                            INT32_MAX,
                            INT32_MIN,
                            INT32_MAX + int64_t{1},
                            INT32_MIN - int64_t{1},
                            UINT32_MAX,
                            INT64_MAX,
                            INT64_MIN,
                            -2,
                            3};
  for (int64_t a : values) {
    for (int64_t b : values) {
      // C++ leaves a / 0 and INT64_MIN / -1 undefined, so the built-in operators cannot supply the
      // expected value there. The operator table above covers those cases with fixed results.
      if (b == 0 || b == -1) continue;
      SCOPED_TRACE(std::to_string(a) + " by " + std::to_string(b));
      EXPECT_EQ(IntegerQuotient(a, b), a / b);
      EXPECT_EQ(IntegerRemainder(a, b), a % b);
    }
  }
}

// The wrapped 7 times 2 gives 14. A plain object adds no text to "x", yet it does not count as an
// integer in a subtraction.
TEST(JsOperatorsTest, ObjectOperandsActThroughTheirValues) {
  // ObjectValue is given raw pointers, so these owners have to live until the last comparison is
  // done.
  Owned<ValueObject> seven(new ValueObject(IntValue(7)));
  Owned<JsObject> plain(JsObject::New());
  EXPECT_EQ(Binary(kOpMul, ObjectValue(seven.get()), IntValue(2)), "i:14");
  EXPECT_EQ(Binary(kOpAdd, StrValue("x"), ObjectValue(plain.get())), "s:x");
  EXPECT_EQ(Binary(kOpSub, ObjectValue(plain.get()), IntValue(1)), "#8 Operand 1 is not integer");
}

// The left side is strict: integer 0 is refused with a message, "0" and "1" read as false and
// true, and "yes" fails with 3. The right side is looser, taking integer 0 as false and "x" as
// true. The result is a boolean, not one of the operands.
TEST(JsOperatorsTest, LogicalOperatorsDemandABooleanLeftAndShortCircuit) {
  struct Case {
    int64_t code;
    BmVariant left;
    BmVariant right;
    const char* expected;
    int evaluations;
  } cases[] = {
      {kOpAnd, IntValue(0), IntValue(1), "#8 Value is not boolean", 0},
      {kOpAnd, StrValue("0"), IntValue(1), "b:false", 0},
      {kOpAnd, StrValue("yes"), IntValue(1), "#3", 0},
      {kOpOr, BoolValue(true), IntValue(0), "b:true", 0},
      {kOpOr, BoolValue(false), IntValue(0), "b:false", 1},
      {kOpOr, BoolValue(false), StrValue("x"), "b:true", 1},
      {kOpAnd, StrValue("1"), StrValue(""), "b:false", 1},
      {kOpAnd, BmVariant(), IntValue(1), "b:false", 0},  // undefined reads as false
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // A new operand for each row starts its count at 0, so evaluations do not carry over from
    // earlier rows.
    CountingOperand right(c.right);
    BmVariant result;
    int status = EvalBinaryOperator(c.code, c.left, right, JsSourcePos(), &result);
    EXPECT_EQ(Describe(status, result), c.expected);
    EXPECT_EQ(right.evaluations, c.evaluations);
  }
}

TEST(JsOperatorsTest, RaisedErrorsCarryAFrameAtTheOperandPosition) {
  JsSourcePos position;
  // Lines are stored from zero and shown from one, so 41 has to appear as 42 in the call stack
  // text.
  position.line = 41;
  BmVariant result;
  // The lookup below returns the current error, so this call must fail first for there to be one
  // to inspect.
  ASSERT_EQ(EvalBinaryValues(kOpDiv, IntValue(1), IntValue(0), position, &result), 8);
  BmErrorInfo* error = CurrentErrorFor(8);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(TextOf(error->GetCallStackDesc()).find("42"), std::string::npos)
      << TextOf(error->GetCallStackDesc());
}

TEST(JsOperatorsTest, Negation) {
  BmVariant result;
  ASSERT_EQ(EvalNegation(JsSourcePos(), IntValue(INT64_MIN), &result), 0);
  // INT64_MIN has no positive counterpart in 64 bits, so negating it wraps back to the same value.
  EXPECT_EQ(result.integer, INT64_MIN);
  ASSERT_EQ(EvalNegation(JsSourcePos(), RealValue(0.0), &result), 0);
  // -0.0 == 0.0 holds, so only the sign bit shows that the zero was really negated. Computing 0 -
  // x would give a positive zero.
  EXPECT_TRUE(std::signbit(result.real));
  // Text that looks like a number is not converted for negation.
  EXPECT_EQ(EvalNegation(JsSourcePos(), StrValue("1"), &result), 8);
  EXPECT_EQ(LastMessage(), "Operand is not numeric");
}

TEST(JsOperatorsTest, ComparisonTable) {
  const BmVariant undef;
  // 13:00 at offset 3 and 10:00 at offset 0 are the same instant. == accepts them as equal, while
  // === also sees the different offsets.
  DateTime moscow = DateTime::Make(2024, 3, 15, 13, 0, 0, 3);
  DateTime utc = DateTime::Make(2024, 3, 15, 10, 0, 0, 0);
  BmVariant d1;
  d1.SetDate(moscow);
  BmVariant d2;
  d2.SetDate(utc);
  Owned<JsObject> object(JsObject::New());
  // Two separate objects around equal text: == compares the values inside, === tells the objects
  // apart.
  Owned<ValueObject> text_a(new ValueObject(StrValue("a")));
  Owned<ValueObject> text_a2(new ValueObject(StrValue("a")));
  // Reals are equal within a tolerance even under ===: 0.1 + 0.2 is off from 0.3 by about 5.6e-17.
  // Integer 1 and real 1.0 are only loosely equal. Ordering also works across kinds, with text
  // before numbers and undefined before null. Empty text and null order as equal although == keeps
  // them apart.
  struct Case {
    int64_t code;
    BmVariant left;
    BmVariant right;
    bool expected;
  } cases[] = {
      {kCmpEq, RealValue(0.1 + 0.2), RealValue(0.3), true},
      {kCmpEq, IntValue(1), RealValue(1.0), true},
      {kCmpStrictEq, IntValue(1), RealValue(1.0), false},
      {kCmpStrictEq, RealValue(0.1 + 0.2), RealValue(0.3), true},
      {kCmpEq, StrValue("1"), IntValue(1), false},
      {kCmpEq, NullValue(), undef, false},
      {kCmpEq, NullValue(), NullValue(), true},
      {kCmpEq, undef, undef, true},
      {kCmpEq, StrValue(""), NullValue(), false},
      {kCmpNe, StrValue("a"), StrValue("A"), true},
      {kCmpEq, d1, d2, true},
      {kCmpStrictEq, d1, d2, false},
      {kCmpStrictNe, d1, d2, true},
      {kCmpEq, ObjectValue(text_a.get()), ObjectValue(text_a2.get()), true},
      {kCmpStrictEq, ObjectValue(text_a.get()), ObjectValue(text_a2.get()), false},
      {kCmpEq, ObjectValue(object.get()), ObjectValue(object.get()), true},
      {kCmpLt, StrValue("B"), StrValue("a"), true},
      {kCmpLt, StrValue("a"), IntValue(1), true},
      {kCmpLt, IntValue(1), StrValue("a"), false},
      {kCmpLe, StrValue(""), NullValue(), true},
      {kCmpGe, StrValue(""), NullValue(), true},
      {kCmpLt, undef, NullValue(), true},
      {kCmpGt, RealValue(2.5), IntValue(2), true},
      {kCmpLe, IntValue(1), RealValue(1.0 + 1e-12), true},
      {kCmpInstanceof, ObjectValue(object.get()), ObjectValue(object.get()), false},
  };
  for (const Case& c : cases) {
    // The row index identifies the case, since an expected true or false would not.
    SCOPED_TRACE(std::to_string(&c - cases));
    BmVariant result;
    ASSERT_EQ(EvalComparisonValues(c.code, c.left, c.right, &result), 0);
    EXPECT_EQ(result.kind, kKindBool);
    EXPECT_EQ(result.boolean != 0, c.expected);
  }
  BmVariant result;
  // An unknown comparison code has to fail with 3 instead of passing as a false result.
  EXPECT_EQ(EvalComparisonValues(9, undef, undef, &result), 3);
}

}  // namespace
