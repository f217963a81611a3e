// Comparisons, ranges, the logical and sequence operators, arithmetic and
// concatenation. Comparisons and arithmetic take one value per operand (an
// element stands for its own value).
#include <cmath>
#include <cstdint>

#include "base/bm_object.h"
#include "base/thread_error.h"
#include "script/js_array.h"
#include "xquery/xq_eval_context.h"
#include "xquery/xq_value_set.h"

namespace {

// A range holds its values in one array: longer ones are refused before
// anything is allocated, whatever the query asks, with the evaluation
// budget's error.
constexpr uint64_t kMaxRangeLength = uint64_t{1} << 22;

int ZeroDivide() { return RaiseError("Zero divide"); }

// Integer arithmetic wraps in two's complement; the quotient of the
// smallest integer by -1 wraps too, and its remainder is 0.
int IntegerArithmetic(uint32_t op, int64_t a, int64_t b, BmVariant* out) {
  // Unsigned arithmetic wraps by definition, where signed overflow is undefined in C++.
  const auto ua = static_cast<uint64_t>(a);
  const auto ub = static_cast<uint64_t>(b);
  switch (op) {
    case kXqAdd:
      out->SetInteger(static_cast<int64_t>(ua + ub));
      return 0;
    case kXqSubtract:
      out->SetInteger(static_cast<int64_t>(ua - ub));
      return 0;
    case kXqMultiply:
      out->SetInteger(static_cast<int64_t>(ua * ub));
      return 0;
    case kXqDiv:
      if (b == 0) return ZeroDivide();
      // The result is a real even when it divides evenly: 7 div 2 is 3.5 and 6 div 2 is 3.0.
      // Integers beyond 2^53 may be rounded on the way.
      out->SetReal(static_cast<double>(a) / static_cast<double>(b));
      return 0;
    case kXqIDiv:
      if (b == 0) return ZeroDivide();
      // The smallest integer by -1 does not fit and must not reach '/' or '%'. C++ cuts towards
      // zero, so -7 idiv 2 is -3 and -7 mod 2 is -1.
      out->SetInteger(b == -1 ? static_cast<int64_t>(0 - ua) : a / b);
      return 0;
    case kXqMod:
      if (b == 0) return ZeroDivide();
      out->SetInteger(b == -1 ? 0 : a % b);
      return 0;
    default:
      return 3;
  }
}

int RealArithmetic(uint32_t op, double a, double b, BmVariant* out) {
  switch (op) {
    case kXqAdd:
      out->SetReal(a + b);
      return 0;
    case kXqSubtract:
      out->SetReal(a - b);
      return 0;
    case kXqMultiply:
      out->SetReal(a * b);
      return 0;
    case kXqDiv:
      // Holds for -0.0 as well, so div raises an error where a plain double division would give an
      // infinity or a NaN.
      if (b == 0.0) return ZeroDivide();
      out->SetReal(a / b);
      return 0;
    case kXqIDiv:
      if (b == 0.0) return ZeroDivide();
      // Cut towards zero but still a real: -7.5 idiv 2 gives -3.0, and mod leaves -1.5, with the
      // sign of the dividend.
      out->SetReal(std::trunc(a / b));
      return 0;
    case kXqMod:
      if (b == 0.0) return ZeroDivide();
      out->SetReal(std::fmod(a, b));
      return 0;
    default:
      return 3;
  }
}

// When exactly one side is an integer, the other side's text becomes an
// integer if it is written as one ('05' = 5).
void AlignWithInteger(BmVariant* a, BmVariant* b) {
  // Two integers need no change, and two values of other kinds are left alone, so the texts '05'
  // and '5' are not made equal here.
  if ((a->kind == kKindInteger) == (b->kind == kKindInteger)) return;
  BmVariant* other = a->kind == kKindInteger ? b : a;
  int64_t parsed = 0;
  if (other->ToStr().ParseInt64(&parsed) != 0) return;
  // Releases what the variant holds before the integer replaces it; EvalCompare's release at the
  // end sees only the integer.
  ReleaseValueObject(*other);
  other->SetInteger(parsed);
}

bool CompareResult(uint32_t cmp_op, const BmVariant& a, const BmVariant& b) {
  if (cmp_op == 0) return a.Equals(b);
  if (cmp_op == 1) return !a.Equals(b);
  const int32_t c = BmVariant::Compare(a, b, false);
  switch (cmp_op) {
    case 2:
      return c < 0;
    case 3:
      return c <= 0;
    case 4:
      return c > 0;
    default:
      // What is left is >=, as EvalCompare has refused the codes from kXqValueCompareCount up.
      return c >= 0;
  }
}

}  // namespace

int XqEvalContext::EvalCompare(XqNode* node, XmElem* context, BmVariant* out) {
  BmVariant a;
  BmVariant b;
  int status = EvalAtomic(node->left.get(), context, &a);
  if (status == 0) status = EvalAtomic(node->right.get(), context, &b);
  if (status == 0 && node->cmpOp >= kXqValueCompareCount) status = 3;
  if (status == 0) {
    AlignWithInteger(&a, &b);
    out->SetBool(CompareResult(node->cmpOp, a, b));
  }
  // Both are released on every path, also after a failed operand, so nothing above may return
  // early.
  ReleaseValueObject(a);
  ReleaseValueObject(b);
  return status;
}

int XqEvalContext::EvalRange(XqNode* node, XmElem* context, BmVariant* out) {
  int64_t from = 0;
  int64_t to = 0;
  if (int status = EvalInteger(node->left.get(), context, &from)) return status;
  if (int status = EvalInteger(node->right.get(), context, &to)) return status;
  if (to < from) return RaiseError("Invalid range.");
  // Taken unsigned because to - from can overflow a signed integer. It is one less than the number
  // of values: 3 to 5 gives 2 for three values, and the test below lets at most 4194304 values
  // through.
  const uint64_t span = static_cast<uint64_t>(to) - static_cast<uint64_t>(from);
  if (span >= kMaxRangeLength) return RaiseXqBudgetExceeded();
  XqHeldArray* array = XqHeldArray::New();
  if (array == nullptr) return 5;
  // The whole length is charged before the first value is appended. From here on each failure has
  // to release the array, until out takes it over.
  if (int status = array->Charge(span + 1)) {
    array->Release();
    return status;
  }
  BmVariant value;
  for (uint64_t i = 0; i <= span; ++i) {
    value.SetInteger(static_cast<int64_t>(static_cast<uint64_t>(from) + i));
    if (int status = array->AppendCopy(value)) {
      array->Release();
      return status;
    }
  }
  out->SetObject(array);
  return 0;
}

int XqEvalContext::EvalOperator(XqNode* node, XmElem* context, BmVariant* out) {
  switch (node->op) {
    case kXqOr:
      return EvalLogical(node, context, true, out);
    case kXqAnd:
      return EvalLogical(node, context, false, out);
    case kXqNot: {
      bool value = false;
      if (int status = EvalBoolean(node->left.get(), context, &value)) return status;
      out->SetBool(!value);
      return 0;
    }
    case kXqUnion:
      return EvalUnion(node, context, out);
    case kXqIntersect:
      return EvalIntersect(node, context, out);
    case kXqExcept:
      return EvalExcept(node, context, out);
    default:
      // Concatenation comes here too, and so does an op that no case knows; the arithmetic helpers
      // answer 3 for that when the operands are numbers.
      return EvalArithmetic(node, context, out);
  }
}

// Or stops at the first true operand, and at the first false one.
int XqEvalContext::EvalLogical(XqNode* node, XmElem* context, bool stop_at, BmVariant* out) {
  for (XqNodePtr& item : node->items) {
    bool value = false;
    // Operands are evaluated in list order and those after the deciding one not at all, so their
    // errors do not show; an id set that MergeIdSets has put first can spare the tests behind it.
    if (int status = EvalBoolean(item.get(), context, &value)) return status;
    if (value == stop_at) {
      out->SetBool(stop_at);
      return 0;
    }
  }
  // No operand decided: or gives false and and gives true, also for an empty list.
  out->SetBool(!stop_at);
  return 0;
}

int XqEvalContext::EvalArithmetic(XqNode* node, XmElem* context, BmVariant* out) {
  BmVariant a;
  BmVariant b;
  int status = EvalAtomic(node->left.get(), context, &a);
  if (status == 0) status = EvalAtomic(node->right.get(), context, &b);
  if (status == 0) {
    // A text on the left makes this "+" a concatenation for good.
    if (a.kind == kKindString && node->op == kXqAdd) node->op = kXqConcat;
    if (node->op == kXqConcat) {
      out->SetString(StrConcat(a.ToStr(), b.ToStr()));
    } else if (a.kind == kKindReal || (a.kind == kKindInteger && b.kind == kKindReal)) {
      // With an integer on the left a real on the right is enough: 1 + 2.5 gives 3.5. A real on
      // the left leaves it to GetReal whether the right operand will do, while an integer with a
      // text falls through to the error.
      double x = 0;
      double y = 0;
      status = a.GetReal(&x);
      if (status == 0) status = b.GetReal(&y);
      if (status == 0) status = RealArithmetic(node->op, x, y, out);
    } else if (a.kind == kKindInteger && b.kind == kKindInteger) {
      status = IntegerArithmetic(node->op, a.integer, b.integer, out);
    } else {
      status = RaiseError("Numeric operand expected.");
    }
  }
  ReleaseValueObject(a);
  ReleaseValueObject(b);
  return status;
}

int XqEvalContext::EvalUnion(XqNode* node, XmElem* context, BmVariant* out) {
  XqHeldArray* array = XqHeldArray::New();
  if (array == nullptr) return 5;
  for (XqNode* side : {node->left.get(), node->right.get()}) {
    BmVariant value;
    int status = EvalNode(side, context, &value);
    if (status == 0) status = AppendFlattened(array, value);
    ReleaseValueObject(value);
    if (status != 0) {
      array->Release();
      return status;
    }
  }
  out->SetObject(array);
  return 0;
}

int XqEvalContext::EvalIntersect(XqNode* node, XmElem* context, BmVariant* out) {
  return EvalSetFilter(node, context, true, out);
}

int XqEvalContext::EvalExcept(XqNode* node, XmElem* context, BmVariant* out) {
  return EvalSetFilter(node, context, false, out);
}

// The values of the left sequence, in order and without repeats, that the
// right one holds (keep_common) or does not hold. Both membership tests go
// through hashed sets, so the work grows with the lengths, not their
// product.
int XqEvalContext::EvalSetFilter(XqNode* node, XmElem* context, bool keep_common, BmVariant* out) {
  BmObject* left = nullptr;
  BmObject* right = nullptr;
  int status = EvalSequence(node->left.get(), context, &left);
  if (status == 0) status = EvalSequence(node->right.get(), context, &right);
  XqHeldArray* result = status == 0 ? XqHeldArray::New() : nullptr;
  if (status == 0 && result == nullptr) status = 5;
  XqValueSet others;
  XqHeldCharge others_charge;
  XqValueSet answered;  // charged with the result, which holds the same values
  uint64_t position = 0;
  // Hashes the right sequence first, so that one pass over the left can answer in its order: (3,
  // 1, 3, 2) intersect (2, 3) gives 3, 2 and except gives 1. Status 4 from NextXqValue marks the
  // end of the sequence and stops the loop.
  while (status == 0) {
    BmVariant value;
    status = NextXqValue(right, &position, &value);
    if (status == 0) status = others_charge.Charge(1);
    if (status == 0) status = others.Add(value);
    ReleaseValueObject(value);
  }
  // Reaching the end is no error; other codes stay and keep the next loop from running.
  if (status == 4) status = 0;
  position = 0;
  while (status == 0) {
    BmVariant value;
    status = NextXqValue(left, &position, &value);
    if (status != 0) break;
    // The second test drops repeats within the left sequence. The charge comes before both
    // additions, so a refused one leaves the set and the array as they were.
    if (others.Holds(value) == keep_common && !answered.Holds(value)) {
      status = result->Charge(1);
      if (status == 0) status = answered.Add(value);
      if (status == 0) status = result->AppendCopy(value);
    }
    ReleaseValueObject(value);
  }
  if (status == 4) status = 0;
  // Either can still be null when its evaluation failed or was not reached.
  if (left != nullptr) left->Release();
  if (right != nullptr) right->Release();
  if (status != 0) {
    if (result != nullptr) result->Release();
    return status;
  }
  out->SetObject(result);
  return 0;
}
