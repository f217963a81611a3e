// Class tests by name that do not build the object's class name.
//
// BmObject::IsClass asks GetClassName, which makes a new string per test;
// the evaluator tests classes on every call and index. The engine's own
// classes JsObject, JsArray and JsFuncObject answer their fixed names, so
// an object of exactly one of those types is answered from its type; any
// other type (subclasses included, whose names may differ) is asked by name
// as before.
#pragma once

#include <cstring>
#include <typeinfo>

#include "base/bm_object.h"
#include "script/js_array.h"
#include "script/js_func_object.h"
#include "script/js_object.h"

// The object's dynamic type is exactly T, told by the address of its type
// record (unique within the program); false sends a caller to its general
// road, which is always right.
template <typename T>
inline bool IsExactType(const BmObject* object) {
  return &typeid(*object) == &typeid(T);
}

// GetClassName() of the object equals name.
inline bool IsScriptClass(const BmObject* object, const char* name) {
  const char* known = IsExactType<JsFuncObject>(object) ? "JsFuncObject"
                      : IsExactType<JsObject>(object)   ? "JsObject"
                      : IsExactType<JsArray>(object)    ? "JsArray"
                                                        : nullptr;
  return known != nullptr ? strcmp(known, name) == 0 : object->IsClass(name);
}
