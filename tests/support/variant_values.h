// Values and names written briefly in tests.
#pragma once

#include <cstdint>
#include <string>

#include "base/bm_object.h"
#include "base/bm_variant.h"
#include "base/name_atom_table.h"

// These helpers build a BmVariant in one expression, each passing its argument to the matching
// setter of a fresh value, and give names and texts a form that a test can compare.
inline BmVariant IntValue(int64_t n) {
  BmVariant v;
  v.SetInteger(n);
  return v;
}
inline BmVariant RealValue(double x) {
  BmVariant v;
  v.SetReal(x);
  return v;
}
inline BmVariant StrValue(const char* text) {
  BmVariant v;
  v.SetText(text);
  return v;
}
inline BmVariant BoolValue(bool b) {
  BmVariant v;
  v.SetBool(b);
  return v;
}
inline BmVariant NullValue() {
  BmVariant v;
  v.SetNull();
  return v;
}
// Borrowed: the value holds no reference of its own.
inline BmVariant ObjectValue(BmObject* object) {
  BmVariant v;
  v.SetObject(object);
  return v;
}

inline uint64_t AtomOf(const char* name) { return MemberNameTable().InternText(name); }
// Copies by length, so a zero byte inside the text is kept.
inline std::string TextOf(const BmStr& s) { return std::string(s.Text(), s.length); }
