/*
 * Implements the script's Math functions and binds their object in the Global environment. A call
 * goes from CallMethod through the method table to a handler, which takes the first argument's
 * primitive, converts it and writes a number; further arguments are ignored. The handlers keep no
 * state, so one instance serves all callers.
 */
#include "script/js_math.h"

#include <cmath>
#include <limits>

#include "base/name_atom_table.h"
#include "script/js_standard_environments.h"

JsGetterTable JsMath::getters;
JsMethodTable JsMath::methods;

namespace {

// The primitive of the one required argument, or 16.
int Argument(const JsArgList* args, BmVariant* out) {
  // Answers 16 rather than 15, since callers take 15 to mean that the method does not exist.
  if (args == nullptr || args->count < 1) return 16;
  *out = (*args)[0]->GetPrimitive();
  return 0;
}

// A real as an integer; values outside the 64-bit range saturate and NaN
// gives 0, so the conversion is always defined.
int64_t RealToInt(double x) {
  if (std::isnan(x)) return 0;
  // The bound is 2^63, because the largest 64-bit integer, 2^63 - 1, has no exact double. With >=
  // the value 2^63 itself saturates instead of reaching the cast, where it would be undefined.
  if (x >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (x <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

// Integers stay integers: a detour through double would lose digits above 2^53. Other kinds go
// through GetReal and answer a real, so -3 gives the integer 3 and -2.5 the real 2.5.
int Abs(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  BmVariant value;
  if (int status = Argument(args, &value)) return status;
  if (value.kind == kKindInteger) {
    // The most negative integer stays as it is.
    result->SetInteger(value.integer < 0 && value.integer != std::numeric_limits<int64_t>::min()
                           ? -value.integer
                           : value.integer);
    return 0;
  }
  double x = 0;
  if (int status = value.GetReal(&x)) return status;
  result->SetReal(std::fabs(x));
  return 0;
}

int Round(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  BmVariant value;
  if (int status = Argument(args, &value)) return status;
  double x = 0;
  if (int status = value.GetReal(&x)) return status;
  // 2.4 becomes 2.9 and gives 2; 2.5 becomes 3.0 and gives 3.
  result->SetInteger(RealToInt(x + 0.5));  // truncated toward zero
  return 0;
}

int Ceil(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  BmVariant value;
  if (int status = Argument(args, &value)) return status;
  double x = 0;
  if (int status = value.GetReal(&x)) return status;
  // The result is an integer, unlike sqrt's: 2.1 gives 3, and NaN gives 0 through RealToInt.
  result->SetInteger(RealToInt(std::ceil(x)));
  return 0;
}

int Sqrt(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  BmVariant value;
  if (int status = Argument(args, &value)) return status;
  double x = 0;
  if (int status = value.GetReal(&x)) return status;
  // A negative argument is no error: the result is the real NaN.
  result->SetReal(std::sqrt(x));
  return 0;
}

JsMath& MathInstance() {
  static JsMath* math = new JsMath();  // lives for the process
  return *math;
}

}  // namespace

int JsMath::GetProperty(uint64_t atom, BmVariant* out) {
  return GetPropertyFromTable(getters, this, atom, out);
}

int JsMath::SetProperty(uint64_t, const BmVariant&) { return 15; }

int JsMath::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                       const JsSourcePos& position, BmVariant* result) {
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

int RegisterMathObject() {
  BmVariant value;
  value.SetObject(&MathInstance());
  // Runs on each call, because a repeated start-up makes a new Global environment that needs the
  // binding again; the instance bound is the same one.
  if (int status = GlobalEnvironment().AddVariable(MemberNameTable().InternText("Math"), value,
                                                   JsVariable::kDeclaredFunction)) {
    return status;
  }
  // The table is static and outlives the environments, so only the first successful call fills it.
  if (JsMath::methods.count == 0) {
    JsMath::methods.Add("abs", &Abs);
    JsMath::methods.Add("round", &Round);
    JsMath::methods.Add("ceil", &Ceil);
    JsMath::methods.Add("sqrt", &Sqrt);
  }
  return 0;
}
