/*
 * Evaluates the binary operators, negation and comparisons of scripts on BmVariant values.
 * EvalBinaryOperator sorts the code into a logical, integer or arithmetic group; the left value is
 * ready, while the right one comes as a JsOperand that the group evaluates itself, at most once,
 * and holds in a RightValue until it returns. This is what lets the logical operators skip the
 * right side. EvalBinaryValues sends two ready values down the same path. Comparisons start from
 * two ready values and record no source position.
 */
#include "script/js_operators.h"

#include <cmath>
#include <cstring>

#include "base/bm_alloc.h"
#include "base/bm_object.h"
#include "base/thread_error.h"
#include "script/js_token.h"

// The fast integer routine goes by these numbers, so renumbering an operator has to stop the build
// here instead of silently selecting another operation.
static_assert(kOpAdd == 8 && kOpSub == 9 && kOpMul == 10 && kOpDiv == 11 && kOpMod == 12,
              "IntegerArithmeticFast's codes");
static_assert(kCmpEq == 0 && kCmpStrictEq == 1 && kCmpNe == 2 && kCmpStrictNe == 3 &&
                  kCmpLt == 4 && kCmpLe == 5 && kCmpGt == 6 && kCmpGe == 7,
              "IntegerComparisonFast's codes");

namespace {

// An absolute distance, not scaled to the operands: 0.1 + 0.2 and 0.3 count as strictly equal, and
// so do 1e-11 and 2e-11.
constexpr double kRealTolerance = 1e-10;

// Whether a and b both lie in [0, 2^31). A 64-bit divide costs up to three
// times the 32-bit one on many processors, and scripts mostly divide small
// counts and indexes; quotients and remainders of such operands are the
// same in either width.
bool BothNarrow(int64_t a, int64_t b) {
  // One shift tests both operands: a bit at 31 or above in either survives the OR, and a negative
  // number always has bit 63 set. Zero passes, so callers must rule out a zero divisor themselves.
  return ((static_cast<uint64_t>(a) | static_cast<uint64_t>(b)) >> 31) == 0;
}

// Raises message with a frame at position; 8.
int RaiseAt(const char* message, const JsSourcePos& position) {
  int status = RaiseError(message);
  PushCallStackFrame(status, position, 0, 0);
  return status;
}

// Adds a frame at position to a failure raised below.
int FrameAt(int status, const JsSourcePos& position) {
  // Only status 8, the one a raised message gives, has a frame added; other codes pass through
  // unchanged.
  if (status == 8) PushCallStackFrame(status, position, 0, 0);
  return status;
}

// Holds an evaluated right operand and releases its object afterwards.
class RightValue {
 public:
  BmVariant value;
  RightValue() = default;
  // Not copyable, since two holders of one object would release it twice.
  RightValue(const RightValue&) = delete;
  RightValue& operator=(const RightValue&) = delete;
  ~RightValue() { ReleaseValueObject(value); }
};

int LogicalOperator(int64_t code, const BmVariant& left, JsOperand& right,
                    const JsSourcePos& right_pos, BmVariant* result) {
  bool flag = false;
  if (int status = left.ToBool(&flag)) return FrameAt(status, right_pos);
  // The left side settles the answer here, so the right operand is not evaluated and its side
  // effects do not happen. The result is a boolean and not the operand: 5 || 0 gives true, not 5.
  if ((code == kOpAnd && !flag) || (code == kOpOr && flag)) {
    result->SetBool(flag);
    return 0;
  }
  RightValue r;
  if (int status = right.Evaluate(&r.value)) return status;
  result->SetBool(r.value.IsTrue());
  return 0;
}

int IntegerOperator(int64_t code, const BmVariant& left, JsOperand& right,
                    const JsSourcePos& right_pos, BmVariant* result) {
  int64_t a = 0;
  // The left side is tested before the right one is evaluated, so a left operand that is no
  // integer fails without running the right expression. ArithmeticOperator does it the other way
  // round.
  if (left.GetInt64(&a) != 0) return RaiseAt("Operand is not integer", right_pos);
  RightValue r;
  if (int status = right.Evaluate(&r.value)) return status;
  int64_t b = 0;
  if (r.value.GetInt64(&b) != 0) return 3;
  auto ua = static_cast<uint64_t>(a);
  // Keeps the count in 0 to 63, as C++ leaves larger shifts undefined. A count of 64 thus shifts
  // by 0 and a count of -1 by 63.
  unsigned shift = static_cast<unsigned>(b) & 63u;
  int64_t out = 0;
  switch (code) {
    case kOpBitOr:
      out = a | b;
      break;
    case kOpBitXor:
      out = a ^ b;
      break;
    case kOpBitAnd:
      out = a & b;
      break;
    case kOpShl:
      out = static_cast<int64_t>(ua << shift);
      break;
    case kOpShr:
      out = a >> shift;  // arithmetic on signed values
      break;
    case kOpUShr:
      // Shifts zeros in over all 64 bits: -1 >>> 60 gives 15, while -1 >> 60 stays -1.
      out = static_cast<int64_t>(ua >> shift);
      break;
    default:  // kOpMod
      if (b == 0) return RaiseAt("Zero divide", right_pos);
      out = IntegerRemainder(a, b);
      break;
  }
  result->SetInteger(out);
  return 0;
}

int RealArithmetic(int64_t code, double a, double b, const JsSourcePos& right_pos,
                   BmVariant* result) {
  double out = 0;
  switch (code) {
    case kOpAdd:
      out = a + b;
      break;
    case kOpSub:
      out = a - b;
      break;
    case kOpMul:
      out = a * b;
      break;
    default:  // kOpDiv
      // Raised as an error instead of yielding an infinity; -0.0 compares equal to 0.0 and is
      // caught too.
      if (b == 0.0) return RaiseAt("Zero divide", right_pos);
      out = a / b;
      break;
  }
  result->SetReal(out);
  return 0;
}

int IntegerArithmetic(int64_t code, int64_t a, int64_t b, const JsSourcePos& right_pos,
                      BmVariant* result) {
  // Sums, differences and products are formed unsigned, because signed overflow is undefined in
  // C++. They wrap instead: the largest integer plus 1 gives the smallest.
  auto ua = static_cast<uint64_t>(a);
  auto ub = static_cast<uint64_t>(b);
  int64_t out = 0;
  switch (code) {
    case kOpAdd:
      out = static_cast<int64_t>(ua + ub);
      break;
    case kOpSub:
      out = static_cast<int64_t>(ua - ub);
      break;
    case kOpMul:
      out = static_cast<int64_t>(ua * ub);
      break;
    default:  // kOpDiv
      if (b == 0) return RaiseAt("Zero divide", right_pos);
      // Two integers give an integer, with the fraction dropped: 7 / 2 is 3. One real operand is
      // enough to get 3.5 through RealArithmetic.
      out = IntegerQuotient(a, b);
      break;
  }
  result->SetInteger(out);
  return 0;
}

bool IsNumberKind(int32_t kind) { return kind == kKindInteger || kind == kKindReal; }

int ArithmeticOperator(int64_t code, const BmVariant& left, JsOperand& right,
                       const JsSourcePos& right_pos, BmVariant* result) {
  RightValue r;
  // Evaluated before the left value is examined, so the right side's effects happen even if the
  // left operand then proves unusable.
  if (int status = right.Evaluate(&r.value)) return status;
  // Two integers take the integer road whatever the rest would decide;
  // answered here without copying either value.
  if (left.kind == kKindInteger && r.value.kind == kKindInteger) {
    return IntegerArithmetic(code, left.integer, r.value.integer, right_pos, result);
  }
  if (code == kOpAdd && left.kind == kKindString && r.value.kind == kKindString) {
    // Two texts are their own primitives and texts: joined without copies.
    const uint64_t joined = left.text.length + r.value.text.length;
    // One byte beyond the joined length has to fit within the limit as well: with a limit of 100,
    // a joined length of 99 passes and 100 is refused as a request for 101. If RefuseBuffer
    // returns 0, the join goes ahead.
    if (joined >= ThreadBufferLimit()) {
      if (int status = RefuseBuffer(joined + 1)) return status;
    }
    result->SetString(StrConcat(left.text, r.value.text));
    return 0;
  }
  BmVariant a = left.GetPrimitive();
  BmVariant b = r.value.GetPrimitive();
  // One operand whose primitive is not a number turns + into joining, so 1 + "2" gives "12". The
  // texts come from the original values, not from their primitives.
  if (code == kOpAdd && (!IsNumberKind(a.kind) || !IsNumberKind(b.kind))) {
    BmStr first = left.ToStr();
    BmStr second = r.value.ToStr();
    // A text that long is refused before anything is allocated.
    const uint64_t joined = first.length + second.length;
    if (joined >= ThreadBufferLimit()) {
      if (int status = RefuseBuffer(joined + 1)) return status;
    }
    result->SetString(StrConcat(first, second));
    return 0;
  }
  // A real on either side makes the whole operation real, and the other operand has to be readable
  // as a real.
  if (a.kind == kKindReal) {
    double y = 0;
    if (b.GetReal(&y) != 0) return 3;
    return RealArithmetic(code, a.real, y, right_pos, result);
  }
  if (b.kind == kKindReal) {
    double x = 0;
    if (a.GetReal(&x) != 0) return RaiseAt("Operand 1 is not a real number", right_pos);
    return RealArithmetic(code, x, b.real, right_pos, result);
  }
  // Neither primitive is a real here. A string gets this far only with -, * or /, since + has
  // joined it above, and it must then read as an integer.
  int64_t x = 0;
  int64_t y = 0;
  if (a.GetInt64(&x) != 0) return RaiseAt("Operand 1 is not integer", right_pos);
  if (b.GetInt64(&y) != 0) return RaiseAt("Operand 2 is not integer", right_pos);
  return IntegerArithmetic(code, x, y, right_pos, result);
}

bool TextsEqual(const BmStr& a, const BmStr& b) {
  // Lengths are compared first, so memcmp stays inside both texts; zero bytes within a text count
  // like any others.
  return a.length == b.length && memcmp(a.Text(), b.Text(), a.length) == 0;
}

}  // namespace

int64_t IntegerQuotient(int64_t a, int64_t b) {
  // b must not be 0; the operators above check it first. Dropping to 32 bits loses nothing, as
  // both values are below 2^31. The signed divide further down truncates toward zero, so -7 / 2 is
  // -3.
  if (BothNarrow(a, b)) return static_cast<uint32_t>(a) / static_cast<uint32_t>(b);
  if (b == -1) return static_cast<int64_t>(0 - static_cast<uint64_t>(a));  // the divide would trap
  return a / b;
}

int64_t IntegerRemainder(int64_t a, int64_t b) {
  // b must not be 0 here either. In the signed case the remainder takes the sign of a: -7 % 3 is
  // -1.
  if (BothNarrow(a, b)) return static_cast<uint32_t>(a) % static_cast<uint32_t>(b);
  if (b == -1) return 0;  // INT64_MIN % -1 would trap
  return a % b;
}

int JsValueOperand::Evaluate(BmVariant* out) {
  *out = value_;
  // Copying a BmVariant adds no reference, yet the RightValue that receives this one releases it.
  // Without the AddRef the caller's own reference would be used up.
  if (out->kind == kKindObject && out->object != nullptr) out->object->AddRef();
  return 0;
}

int EvalBinaryOperator(int64_t code, const BmVariant& left, JsOperand& right,
                       const JsSourcePos& right_pos, BmVariant* result) {
  switch (code) {
    case kOpOr:
    case kOpAnd:
      return LogicalOperator(code, left, right, right_pos, result);
    case kOpBitOr:
    case kOpBitXor:
    case kOpBitAnd:
    case kOpShl:
    case kOpShr:
    case kOpUShr:
    case kOpMod:
      return IntegerOperator(code, left, right, right_pos, result);
    case kOpAdd:
    case kOpSub:
    case kOpMul:
    case kOpDiv:
      return ArithmeticOperator(code, left, right, right_pos, result);
    default:
      return 3;
  }
}

int EvalBinaryValues(int64_t code, const BmVariant& left, const BmVariant& right,
                     const JsSourcePos& right_pos, BmVariant* result) {
  // The right value is already computed, so skipping it in a logical operator only saves the test.
  // The caller keeps its references to both values.
  JsValueOperand operand(right);
  return EvalBinaryOperator(code, left, operand, right_pos, result);
}

int EvalNegation(const JsSourcePos& op_pos, const BmVariant& value, BmVariant* result) {
  BmVariant v = value.GetPrimitive();
  if (v.kind == kKindInteger) {
    // Negated unsigned, so the smallest integer wraps to itself where a signed negation would
    // overflow.
    result->SetInteger(static_cast<int64_t>(0 - static_cast<uint64_t>(v.integer)));
    return 0;
  }
  if (v.kind == kKindReal) {
    result->SetReal(-v.real);
    return 0;
  }
  // Strings end here as well, since their primitive is the string itself: -"5" is an error and is
  // not converted.
  return RaiseAt("Operand is not numeric", op_pos);
}

bool StrictEquals(const BmVariant& a, const BmVariant& b) {
  // No conversion takes place, so the integer 1 and the real 1.0 are not strictly equal.
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case kKindUndefined:
    case kKindNull:
      return true;
    case kKindString:
      return TextsEqual(a.text, b.text);
    case kKindInteger:
      return a.integer == b.integer;
    case kKindReal:
      return std::fabs(a.real - b.real) < kRealTolerance;
    case kKindBool:
      // Both sides are reduced to zero or not zero, so two true values stored as different numbers
      // still match.
      return (a.boolean != 0) == (b.boolean != 0);
    case kKindDate:
      return DateTime::EqualsExactly(a.date, b.date);
    case kKindObject:
      // Identity, not content: two objects with the same members are different.
      return a.object == b.object;
    default:
      return false;
  }
}

int EvalComparisonValues(int64_t code, const BmVariant& left, const BmVariant& right,
                         BmVariant* result) {
  bool answer = false;
  // Integer pairs are answered without the general routines; a code the fast routine does not
  // accept gives 3, apart from instanceof.
  if (left.kind == kKindInteger && right.kind == kKindInteger) {
    // What Equals, StrictEquals and Compare answer for two integers.
    if (!IntegerComparisonFast(code, left.integer, right.integer, &answer) &&
        code != kCmpInstanceof) {
      return 3;
    }
    result->SetBool(answer);
    return 0;
  }
  switch (code) {
    case kCmpEq:
      answer = left.Equals(right);
      break;
    case kCmpNe:
      answer = !left.Equals(right);
      break;
    case kCmpStrictEq:
      answer = StrictEquals(left, right);
      break;
    case kCmpStrictNe:
      answer = !StrictEquals(left, right);
      break;
    case kCmpLt:
      // The four ordering operators read the sign of one Compare result, so they agree with each
      // other for the same pair of values.
      answer = BmVariant::Compare(left, right, false) < 0;
      break;
    case kCmpLe:
      answer = BmVariant::Compare(left, right, false) <= 0;
      break;
    case kCmpGt:
      answer = BmVariant::Compare(left, right, false) > 0;
      break;
    case kCmpGe:
      answer = BmVariant::Compare(left, right, false) >= 0;
      break;
    case kCmpInstanceof:
      answer = false;
      break;
    default:
      return 3;
  }
  result->SetBool(answer);
  return 0;
}
