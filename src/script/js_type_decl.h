// Declared types of parameters, results and properties.
//
// Plain records: the syntax tree owns the ones it holds (a function node's
// parameters and result type), the class declarations the others.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/bm_variant.h"
#include "base/t_array.h"
#include "script/js_value_words.h"

struct JsTypeDecl {
  // 0 none, 2 string, 3 integer, 4 real, 5 boolean, 6 date, 7 declared class
  // (the value kinds of BmVariant).
  int32_t type = 0;
  uint8_t isArray = 0;    // the annotation ended with "[]"
  uint64_t className = 0;  // type 7: the atom of the whole, dotted name
  TArray<uint64_t> classPath;  // type 7: the name's atoms, split at the dots
};

struct JsParamDecl {
  uint64_t name = 0;
  JsTypeDecl type;
  uint8_t optional = 0;  // written with '?' after the name
};

// Whether the declared type takes a value of kind as it is: no type, or a
// scalar type (text, number, bool, date) that the value already has.
inline bool TakesKindAsIs(int32_t kind, const JsTypeDecl& type) {
  return type.type == 0 ||
         (type.isArray == 0 && type.type == kind && kind >= kKindString && kind <= kKindDate);
}
inline bool TakesValueAsIs(const BmVariant& value, const JsTypeDecl& type) {
  return TakesKindAsIs(value.kind, type);
}

// An argument that type takes as it is goes into its parameter's record
// (undefined before) as it is, with a reference of its own for an object:
// true. False, with nothing done, for one that needs converting. Inline in
// every declared method's call.
[[gnu::always_inline]] inline bool BindAsIs(BmVariant* record, const BmVariant& argument,
                                            const JsTypeDecl& type) {
  if (!TakesValueAsIs(argument, type)) return false;
  record->Assign(argument);
  if (argument.kind == kKindObject && argument.object != nullptr) argument.object->AddRef();
  return true;
}

// A result that type takes as it is moves from *value to *result (another
// value) by its words, leaving *value undefined: true. False, with nothing
// moved, for one that needs converting.
[[gnu::always_inline]] inline bool DeliverAsIs(const JsTypeDecl& type, BmVariant* value,
                                               BmVariant* result) {
  if (!TakesValueAsIs(*value, type)) return false;
  MoveValueWords(result, value);
  value->kind = kKindUndefined;
  return true;
}
