// The native global functions of the script language: one row per name, in
// the order the Global environment binds them.
//
// A row names its access class and its handler; a row whose handler is
// still null answers 3 ("not available yet") when a script calls it. The
// class is the one line that decides who may call the function
// (app/caller_access.h): kSafe rows are bound in the Safe environment too,
// with the same function object; the others in the Global environment
// only, and a row whose class asks more than that is called through the
// binding's gate (script/global_code_bindings.h), which answers the
// class's refusal (21) before its handler runs. There is no default class: a row without one does
// not compile, and a zero one is refused and named by the gate test. The table is fixed at compile
// time and read without a lock.
#pragma once

#include <cstddef>

#include "app/caller_access.h"
#include "script/js_environment.h"

struct BuiltinFunction {
  constexpr BuiltinFunction(const char* row_name, CodeAccessClass row_access,
                            JsNativeFn row_handler, uint8_t row_min_args = 0)
      : name(row_name), access(row_access), handler(row_handler), minArgs(row_min_args) {}
  const char* name;
  CodeAccessClass access;  // kSafe: also bound in the Safe environment
  JsNativeFn handler;      // null: answers 3
  // The least argument count of a kSystem row: a call with fewer answers
  // 16 before "RESTRICTED-SYS-ACCESS" refuses it (a restricted context or
  // a tenant is refused before the count).
  uint8_t minArgs;
};

// The whole table and its length.
const BuiltinFunction* BuiltinFunctions();
size_t BuiltinFunctionCount();

// The row bound under the name atom, or null.
const BuiltinFunction* FindBuiltinFunction(uint64_t name);

// A handler for names whose function is not available in this build: 3,
// with the thread's error naming nothing more.
int UnavailableBuiltin(uint64_t name, JsArgList* args, JsEnvironment* env,
                       const JsSourcePos& position, BmVariant* result);
