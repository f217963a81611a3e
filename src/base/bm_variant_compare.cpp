// Equality and order of values.
#include <cmath>
#include <cstring>

#include "base/bm_object.h"
#include "base/bm_variant.h"
#include "base/char_tables.h"
#include "base/runtime_hooks.h"
#include "base/utf8_char.h"
#include "base/wide_lower_case_map.h"

namespace {

constexpr double kRealTolerance = 1e-10;

int32_t CompareReals(double x, double y) {
  // The tolerance is absolute: 1.0 and 1.00000000001 count as equal, and so do any two values that
  // both lie very close to 0.
  if (std::fabs(x - y) < kRealTolerance) return 0;
  return x > y ? 1 : -1;
}

// Both texts up to their terminating zero.
int32_t CompareTexts(const char* a, const char* b, bool ignore_case) {
  if (!ignore_case) {
    for (;; ++a, ++b) {
      // Bytes are compared as unsigned, so those from 0x80 up sort after ASCII.
      auto ca = static_cast<uint8_t>(*a);
      auto cb = static_cast<uint8_t>(*b);
      if (ca != cb) return ca < cb ? -1 : 1;
      if (ca == 0) return 0;
    }
  }
  if (!Utf8Mode) return StrCompareNoCase(a, b);
  for (;;) {
    uint32_t ca = 0;
    uint32_t cb = 0;
    int na = 1;
    int nb = 1;
    Utf8DecodeChar(a, &ca, &na);
    Utf8DecodeChar(b, &cb, &nb);
    // Folding is needed only where the characters differ, which spares the lookup for equal ones.
    if (ca != cb) {
      ca = FoldCodePoint(ca);
      cb = FoldCodePoint(cb);
      // The result is the distance of the folded characters, not -1 or 1 ("b" against "d" gives
      // -2), so callers may rely on its sign only.
      if (ca != cb) return static_cast<int32_t>(ca) - static_cast<int32_t>(cb);
    }
    if (ca == 0) return 0;
    // Each side advances by its own byte count, because two characters that fold alike can differ
    // in encoded length.
    a += na;
    b += nb;
  }
}

// The value itself, or an object's own value made in scratch; null when
// the object has none.
const BmVariant* Resolve(const BmVariant& value, BmVariant* scratch) {
  if (value.kind != kKindObject) return &value;
  // Failure is reported as null rather than as an undefined value, which lets Equals answer false
  // instead of comparing a made-up value.
  if (value.object == nullptr || value.object->GetValue(scratch) != 0) return nullptr;
  return scratch;
}

double AsReal(const BmVariant& v) {
  // Callers must pass an integer or a real; for other kinds the payload would be read wrongly.
  return v.kind == kKindInteger ? static_cast<double>(v.integer) : v.real;
}

}  // namespace

namespace {

// Equality of two values that are not objects.
[[gnu::always_inline]] inline bool PrimitivesEqual(const BmVariant& a, const BmVariant& b) {
  bool a_number = a.kind == kKindInteger || a.kind == kKindReal;
  bool b_number = b.kind == kKindInteger || b.kind == kKindReal;
  // Mixed numbers have to be handled before the kind test below, which would call them unequal.
  if (a_number && b_number && a.kind != b.kind) {
    return std::fabs(AsReal(a) - AsReal(b)) < kRealTolerance;
  }
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case kKindUndefined:
    case kKindNull:
      return true;
    case kKindString:
      // Length and all bytes count here, including those behind a zero byte, whereas Compare stops
      // at the first zero.
      return a.text.length == b.text.length &&
             memcmp(a.text.Text(), b.text.Text(), a.text.length) == 0;
    case kKindInteger:
      // Two integers are compared exactly; as doubles, 2^53 and 2^53 + 1 would look equal.
      return a.integer == b.integer;
    case kKindReal:
      return std::fabs(a.real - b.real) < kRealTolerance;
    case kKindBool:
      return a.boolean == b.boolean;
    case kKindDate:
      return CompareDateTimes(a.date, b.date) == 0;
    default:
      return false;  // two values that are still objects
  }
}

}  // namespace

bool BmVariant::Equals(const BmVariant& other) const {
  // Two values without objects need no scratch values.
  if (kind != kKindObject && other.kind != kKindObject) return PrimitivesEqual(*this, other);
  // The same object is equal to itself without being asked for its value, so this holds even if it
  // has none.
  if (kind == kKindObject && other.kind == kKindObject && object == other.object) return true;
  // Undefined is settled before objects are resolved, so an object does not equal undefined even
  // when its own value is undefined.
  if (kind == kKindUndefined) return other.kind == kKindUndefined;
  if (other.kind == kKindUndefined) return false;
  if (kind != kKindObject || other.kind != kKindObject) {
    // One object (`node == null`): only its side is resolved.
    const bool object_first = kind == kKindObject;
    BmVariant scratch;
    const BmVariant* resolved = Resolve(object_first ? *this : other, &scratch);
    if (resolved == nullptr) return false;
    return object_first ? PrimitivesEqual(*resolved, other) : PrimitivesEqual(*this, *resolved);
  }
  BmVariant scratch_a;
  BmVariant scratch_b;
  const BmVariant* pa = Resolve(*this, &scratch_a);
  const BmVariant* pb = Resolve(other, &scratch_b);
  if (pa == nullptr || pb == nullptr) return false;
  return PrimitivesEqual(*pa, *pb);
}

int32_t BmVariant::Compare(const BmVariant& a, const BmVariant& b, bool ignore_case) {
  // Undefined is ordered by the outer kinds, before an object is resolved: an object against
  // undefined gives 7, undefined against an integer gives -3, and two undefined values give 0.
  if (a.kind == kKindObject) {
    if (b.kind == kKindObject && a.object == b.object) return 0;
    if (b.kind == kKindUndefined) return kKindObject;
  } else if (a.kind == kKindUndefined) {
    return -b.kind;
  }
  if (b.kind == kKindUndefined) return a.kind;

  BmVariant scratch_a;
  BmVariant scratch_b;
  // Unlike in Equals, an object without a value becomes undefined here and still takes part in the
  // order.
  const BmVariant& pa = a.Primitive(&scratch_a);
  const BmVariant& pb = b.Primitive(&scratch_b);
  int32_t ka = pa.kind;
  int32_t kb = pb.kind;
  switch (ka) {
    case kKindNull:
      return kb == kKindNull ? 0 : 1 - kb;
    case kKindUndefined:
      // Reached only when an object resolved to undefined, since a plain undefined value has
      // already returned above.
      return kb == kKindUndefined ? 0 : -1;
    case kKindString:
      if (kb == kKindString) return CompareTexts(pa.text.Text(), pb.text.Text(), ignore_case);
      if (kb == kKindNull && pa.text.IsEmpty()) return 0;
      // Kinds that cannot be compared by content are ordered by kind code: a string against a date
      // gives 2 - 6 = -4.
      return ka - kb;
    case kKindInteger:
      if (kb == kKindInteger) {
        // Comparing instead of subtracting avoids overflow and the loss of high bits in the 32-bit
        // result.
        return pa.integer < pb.integer ? -1 : (pa.integer > pb.integer ? 1 : 0);
      }
      if (kb == kKindReal) return CompareReals(static_cast<double>(pa.integer), pb.real);
      return ka - kb;
    case kKindReal:
      if (kb == kKindReal) return CompareReals(pa.real, pb.real);
      if (kb == kKindInteger) return CompareReals(pa.real, static_cast<double>(pb.integer));
      return ka - kb;
    case kKindBool:
      // SetBool stores 0 or 1, so the difference is -1, 0 or 1 and false sorts before true.
      if (kb == kKindBool) return pa.boolean - pb.boolean;
      return ka - kb;
    case kKindDate:
      if (kb == kKindDate) return CompareDateTimes(pa.date, pb.date);
      return ka - kb;
    case kKindObject:
      return kb == kKindObject ? 1 : ka - kb;
    default:
      return ka - kb;
  }
}
