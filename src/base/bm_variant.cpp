/*
 * Implements copying, truth, text and the conversions of the tagged value. Most conversions first
 * pass through Primitive, which replaces an object by its own value in a scratch owned by the
 * caller, and then branch on the kind before touching the matching union member. ToStr asks the
 * object for its text instead, while ParseDate, ToDateOrNull and the two object getters look at
 * the outer kind only. GetInt64 is the quiet base of the integer conversions: ToInt64 turns its
 * failure into a raised error, and ToInt32, ToInt64OrNull and ParseDigits build on that.
 */
#include "base/bm_variant.h"

#include <cstring>
#include <utility>

#include "base/bm_object.h"
#include "base/char_tables.h"
#include "base/number_text.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"

namespace {

constexpr char kNotInteger[] = "Value is not integer";
constexpr char kNotBoolean[] = "Value is not boolean";
constexpr char kNotDate[] = "Value is not a date";

// Truncates toward zero; false for NaN and values outside the signed 64-bit
// range, whose conversion would be undefined.
bool TruncateReal(double x, int64_t* out) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  // The upper bound is exclusive because 2^63 itself does not fit, while -2^63 does. Written as a
  // negated test, it also rejects NaN, for which both comparisons are false.
  if (!(x >= -kTwoTo63 && x < kTwoTo63)) return false;
  *out = static_cast<int64_t>(x);
  return true;
}

// Keeps the low 32 bits and reads them as signed: 4294967295 becomes -1 and 4294967301 becomes 5.
int64_t LowWordSignExtended(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// One or more decimal digits and nothing else, accumulated modulo 2^64.
bool ParseDigitText(const char* p, const char* end, uint64_t* out) {
  if (p == end) return false;
  uint64_t value = 0;
  for (; p != end; ++p) {
    if (!IsDigitByte(static_cast<uint8_t>(*p))) return false;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
  }
  *out = value;
  return true;
}

bool TextIs(const BmStr& text, const char* expected) {
  size_t n = strlen(expected);
  // Comparing lengths first means a text with further bytes behind a zero byte does not match.
  return text.length == n && memcmp(text.Text(), expected, n) == 0;
}

}  // namespace

BmVariant& BmVariant::AssignString(const BmVariant& source) {
  kind = kKindString;
  text.Assign(source.text);
  // A failed copy shows only in the length. The value then stays a string, but an empty one,
  // rather than holding part of the source.
  if (text.length != source.text.length) text.Free();  // the copy failed
  memcpy(&integer, &source.integer, sizeof(integer));
  return *this;
}

void BmVariant::SetString(BmStr value) {
  kind = kKindString;
  text = std::move(value);
}

void BmVariant::SetText(const char* value) { SetString(BmStr::FromText(value)); }

BmVariant BmVariant::GetPrimitive() const {
  if (kind != kKindObject) return *this;
  BmVariant own;
  // Resolves one step only; what GetValue delivers is not resolved again.
  if (object == nullptr || object->GetValue(&own) != 0) own.SetUndefined();
  return own;
}

// The result refers either to this value or to scratch, so both must outlive its use.
const BmVariant& BmVariant::Primitive(BmVariant* scratch) const {
  if (kind != kKindObject) return *this;
  *scratch = GetPrimitive();
  return *scratch;
}

bool BmVariant::IsTrue() const {
  BmVariant scratch;
  const BmVariant& v = Primitive(&scratch);
  switch (v.kind) {
    case kKindUndefined:
    case kKindNull:
      return false;
    case kKindString:
      return !v.text.IsEmpty();
    case kKindInteger:
      return v.integer != 0;
    case kKindReal:
      return !(v.real == 0.0);
    case kKindBool:
      return v.boolean != 0;
    default:
      return true;
  }
}

BmStr BmVariant::ToStr() const {
  switch (kind) {
    case kKindUndefined:
      return BmStr::FromText("undefined");
    case kKindString:
      return text;
    case kKindInteger:
      return Int64ToStr(integer);
    case kKindReal:
      return FormatReal(real);
    case kKindBool:
      return BmStr::FromText(boolean ? "true" : "false");
    case kKindDate:
      return FormatDateValue(date);
    case kKindObject: {
      BmStr out;
      // On failure anything the object may have written to out is dropped.
      if (object == nullptr || object->GetValueStr(&out) != 0) out.Free();
      return out;
    }
    default:
      return BmStr();
  }
}

int BmVariant::GetInt64(int64_t* out) const {
  BmVariant scratch;
  const BmVariant& v = Primitive(&scratch);
  if (v.kind == kKindInteger) {
    *out = v.integer;
    return 0;
  }
  // A real loses its fraction, so 2.9 gives 2. One outside the 64-bit range ends in status 3, as
  // do strings and bools.
  if (v.kind == kKindReal && TruncateReal(v.real, out)) return 0;
  return 3;
}

int BmVariant::ParseInt64(int64_t* out) const {
  BmVariant scratch;
  const BmVariant& v = Primitive(&scratch);
  if (v.kind != kKindString) return v.GetInt64(out);
  const char* p = v.text.Text();
  const char* end = p + v.text.length;
  bool negative = p != end && *p == '-';
  uint64_t magnitude = 0;
  if (!ParseDigitText(p + (negative ? 1 : 0), end, &magnitude)) return 13;
  *out = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
  return 0;
}

int BmVariant::ToInt32(int32_t* out) const {
  int64_t value = 0;
  if (int status = ToInt64(&value)) return status;
  *out = static_cast<int32_t>(LowWordSignExtended(value));
  return 0;
}

int BmVariant::ToInt64(int64_t* out) const {
  if (GetInt64(out) == 0) return 0;
  return RaiseError(kNotInteger);
}

int BmVariant::ToInt64OrNull(int64_t* out, bool* is_null) const {
  *is_null = false;
  BmVariant scratch;
  const BmVariant& v = Primitive(&scratch);
  // Tested on the primitive, so an object whose own value is null also counts as null.
  if (v.kind == kKindNull) {
    *is_null = true;
    return 0;
  }
  return v.ToInt64(out);
}

int BmVariant::ParseDigits(int64_t* out) const {
  BmVariant scratch;
  const BmVariant& v = Primitive(&scratch);
  if (v.kind == kKindString) {
    uint64_t value = 0;
    // Text takes no sign here and keeps all 64 bits, whereas a number below is cut to its low 32
    // bits.
    if (!ParseDigitText(v.text.Text(), v.text.Text() + v.text.length, &value)) return 13;
    *out = static_cast<int64_t>(value);
    return 0;
  }
  int64_t value = 0;
  if (int status = v.ToInt64(&value)) return status;
  *out = LowWordSignExtended(value);
  return 0;
}

int BmVariant::GetReal(double* out) const {
  BmVariant scratch;
  const BmVariant& v = Primitive(&scratch);
  // Integers beyond 2^53 may be rounded, since a double cannot hold each of them exactly.
  if (v.kind == kKindInteger) {
    *out = static_cast<double>(v.integer);
    return 0;
  }
  if (v.kind == kKindReal) {
    *out = v.real;
    return 0;
  }
  return 3;
}

int BmVariant::ToBool(bool* out) const {
  BmVariant scratch;
  const BmVariant& v = Primitive(&scratch);
  switch (v.kind) {
    case kKindUndefined:
      *out = false;
      return 0;
    case kKindString:
      // Other texts, "true" included, give the quiet status 3, while unsuitable kinds raise a
      // message. ParseBool accepts the words as well and raises in both cases.
      if (TextIs(v.text, "0") || TextIs(v.text, "1")) {
        *out = v.text.data[0] == '1';
        return 0;
      }
      return 3;
    case kKindBool:
      *out = v.boolean != 0;
      return 0;
    default:
      return RaiseError(kNotBoolean);
  }
}

int BmVariant::ToBoolStrict(bool* out) const {
  BmVariant scratch;
  const BmVariant& v = Primitive(&scratch);
  if (v.kind != kKindBool) return RaiseError(kNotBoolean);
  *out = v.boolean != 0;
  return 0;
}

int BmVariant::ParseBool(bool* out) const {
  BmVariant scratch;
  const BmVariant& v = Primitive(&scratch);
  switch (v.kind) {
    case kKindUndefined:
      *out = false;
      return 0;
    case kKindString:
      if (TextIs(v.text, "0") || TextIs(v.text, "false")) {
        *out = false;
        return 0;
      }
      if (TextIs(v.text, "1") || TextIs(v.text, "true")) {
        *out = true;
        return 0;
      }
      return RaiseError(kNotBoolean);
    case kKindBool:
      *out = v.boolean != 0;
      return 0;
    default:
      return RaiseError(kNotBoolean);
  }
}

int BmVariant::ToDate(DateTime* out) const {
  BmVariant scratch;
  const BmVariant& v = Primitive(&scratch);
  if (v.kind != kKindDate) return RaiseError(kNotDate);
  *out = v.date;
  return 0;
}

int BmVariant::ParseDate(DateTime* out) const {
  // The outer kind decides here, so an object is refused even if its own value is a date; ToDate
  // would accept it.
  if (kind == kKindString) return ParseDateValue(text, out);
  if (kind != kKindDate) return RaiseError(kNotDate);
  *out = date;
  return 0;
}

int BmVariant::ToDateOrNull(DateTime* out, bool* is_null) const {
  *is_null = false;
  if (kind == kKindNull) {
    *is_null = true;
    return 0;
  }
  if (kind != kKindDate) return 3;
  *out = date;
  return 0;
}

int BmVariant::ToObject(BmObject** out) const {
  if (kind != kKindObject) return RaiseError("Value is not an object");
  *out = object;
  return 0;
}

int BmVariant::ToObjectOfClass(const char* class_name, BmObject** out) const {
  // A null pointer is refused before IsClass is called on it. ToObject, by contrast, hands a null
  // pointer out with status 0.
  if (kind != kKindObject || object == nullptr) return RaiseError("Value is not an object");
  if (!object->IsClass(class_name)) {
    return RaiseError(StrConcat(BmStr::FromText(class_name), BmStr::FromText(" object expected")));
  }
  *out = object;
  return 0;
}
