// BmVariant: the one value type of scripts and of every API that passes
// values.
//
// 32 bytes: the kind, a spare word, a text (meaningful for strings only)
// and an 8-byte payload read by kind. A value never counts references by
// itself: an object inside it is a plain pointer, copied without AddRef.
// Whoever stores an object in a value decides whether that value holds a
// reference; an operation that hands an object out adds one for its
// receiver.
//
// Conversions return a status: 0, 3 (wrong kind, no message), 13 (bad
// text) or 8 with a raised message in the thread's current error. Their out
// values are meaningful only with status 0.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "base/bm_str.h"
#include "base/date_time.h"
#include "base/t_array.h"

class BmObject;

enum VariantKind : int32_t {
  kKindUndefined = 0,
  kKindNull = 1,
  kKindString = 2,
  kKindInteger = 3,
  kKindReal = 4,
  kKindBool = 5,
  kKindDate = 6,
  kKindObject = 7,
};

class BmVariant {
 public:
  int32_t kind = kKindUndefined;
  // Room the value's own operations never read: a new value has 0 there,
  // or its source's word when made as a copy, and assignments and setters
  // leave it as it was. A container may keep its own word in it (an
  // object's member keeps its name there).
  uint32_t spare = 0;
  BmStr text;
  union {
    int64_t integer;
    double real;
    uint8_t boolean;
    DateTime date;
    BmObject* object;
  };

  BmVariant() : integer(0) {}
  // A string whose bytes cannot be copied becomes an empty string.
  BmVariant(const BmVariant& source) : kind(source.kind), spare(source.spare) {
    if (kind == kKindString) text = source.text;  // an empty string when the copy fails
    memcpy(&integer, &source.integer, sizeof(integer));
  }
  BmVariant(BmVariant&& source) noexcept
      : kind(source.kind), spare(source.spare), text(std::move(source.text)) {
    memcpy(&integer, &source.integer, sizeof(integer));
  }
  BmVariant& operator=(const BmVariant& source) { return Assign(source); }
  [[gnu::always_inline]] BmVariant& operator=(BmVariant&& source) noexcept {
    if (this != &source) {
      kind = source.kind;
      text = std::move(source.text);
      memcpy(&integer, &source.integer, sizeof(integer));
    }
    return *this;
  }
  ~BmVariant() = default;  // frees the text, never releases an object

  // The setters and the copies of non-string values are inline (the copy
  // even in the evaluator's largest functions): scripts make and drop such
  // values on every step, and none of them may reach the allocator (a
  // non-string value keeps the null text).
  [[gnu::always_inline]] BmVariant& Assign(const BmVariant& source) {
    if (this == &source) return *this;
    if (source.kind == kKindString) return AssignString(source);
    kind = source.kind;
    text.Free();
    memcpy(&integer, &source.integer, sizeof(integer));
    return *this;
  }

  // Setters; each drops the text of a former string.
  void SetUndefined() { SetKind(kKindUndefined); }
  void SetNull() { SetKind(kKindNull); }
  void SetInteger(int64_t value) {
    SetKind(kKindInteger);
    integer = value;
  }
  void SetReal(double value) {
    SetKind(kKindReal);
    real = value;
  }
  void SetBool(bool value) {
    SetKind(kKindBool);
    integer = 0;
    boolean = value ? 1 : 0;
  }
  void SetDate(DateTime value) {
    SetKind(kKindDate);
    date = value;
  }
  // Stores the pointer only (no reference is added).
  void SetObject(BmObject* value) {
    SetKind(kKindObject);
    object = value;
  }
  void SetString(BmStr value);
  void SetText(const char* value);

  bool IsObject() const { return kind == kKindObject; }

  // A copy in which an object is replaced by its own value (GetValue);
  // undefined when that fails.
  BmVariant GetPrimitive() const;
  // This value itself unless it is an object; then the object's own value,
  // made in scratch. Spares the copy of a string.
  const BmVariant& Primitive(BmVariant* scratch) const;

  // The truth value of conditions: on the primitive, undefined and null are
  // false, a string when not empty, a number when not 0 (a NaN is true), a
  // bool itself, a date or anything else true.
  bool IsTrue() const;

  // "undefined", "", the text, decimal, real, "true"/"false", the date's
  // display text, or an object's value text ("" when it has none).
  BmStr ToStr() const;

  [[nodiscard]] int GetInt64(int64_t* out) const;
  [[nodiscard]] int ParseInt64(int64_t* out) const;
  [[nodiscard]] int ToInt32(int32_t* out) const;
  [[nodiscard]] int ToInt64(int64_t* out) const;
  [[nodiscard]] int ToInt64OrNull(int64_t* out, bool* is_null) const;
  [[nodiscard]] int ParseDigits(int64_t* out) const;
  [[nodiscard]] int GetReal(double* out) const;
  [[nodiscard]] int ToBool(bool* out) const;
  [[nodiscard]] int ToBoolStrict(bool* out) const;
  [[nodiscard]] int ParseBool(bool* out) const;
  [[nodiscard]] int ToDate(DateTime* out) const;
  [[nodiscard]] int ParseDate(DateTime* out) const;
  [[nodiscard]] int ToDateOrNull(DateTime* out, bool* is_null) const;

  // The object of an object value, borrowed; otherwise raises "Value is not
  // an object".
  [[nodiscard]] int ToObject(BmObject** out) const;
  // The same, and the object's class name must equal class_name byte for
  // byte, else raises "<class_name> object expected".
  [[nodiscard]] int ToObjectOfClass(const char* class_name, BmObject** out) const;

  // Script equality: integers and reals compare as reals (within 1e-10); an
  // empty string does not equal null; objects compare through their values.
  bool Equals(const BmVariant& other) const;
  // Three-way order of two values. Values of different kinds give the
  // difference of their kind codes, not -1 or 1.
  static int32_t Compare(const BmVariant& a, const BmVariant& b, bool ignore_case);

 private:
  void SetKind(int32_t k) {
    kind = k;
    text.Free();
  }
  BmVariant& AssignString(const BmVariant& source);
};
static_assert(sizeof(BmVariant) == 32);

// Argument lists and value lists: heap values owned by the array. Deleting
// them frees their texts and releases no object.
using VariantArray = TArray<BmVariant*>;

// Deletes every value, then frees the block.
void FreeVariantArray(VariantArray* array);
// Each answers 5 and leaves the array unchanged when memory runs out.
[[nodiscard]] int AppendVariantCopy(VariantArray* array, const BmVariant& value);
// Appends a new undefined value and gives it to the caller to fill.
[[nodiscard]] int AppendNewVariant(VariantArray* array, BmVariant** value);
// Sets the count: new slots get new undefined values, dropped values are
// deleted (their objects are not released); 5 when memory runs out, with
// the values made so far kept.
[[nodiscard]] int ResizeVariantArray(VariantArray* array, uint64_t count);
// Empties the values of entries first..last inclusive (their texts freed,
// kind undefined; objects are not released) before a caller drops or
// rebuilds them; the entries and the count stay. Indexes outside the array
// are ignored.
void FreeVariantRange(VariantArray* array, int32_t first, int32_t last);
// target (which must be empty) becomes a copy of every source value, in
// order; 5 when memory runs out, the copies made so far kept.
[[nodiscard]] int CopyVariantArray(VariantArray* target, const VariantArray& source);
// target ends with source's count and values: its values are assigned in
// place, missing ones appended, surplus ones deleted.
[[nodiscard]] int AssignVariantArray(VariantArray* target, const VariantArray& source);
