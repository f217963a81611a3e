// The native global functions of the script language: one row per name, in
// the order the Global environment binds them.
//
// A row names its handler; a row whose handler is still null answers 3
// ("not available yet") when a script calls it. Safe rows are bound in the
// Safe environment too, with the same function object. The table is fixed
// at compile time and read without a lock.
#pragma once

#include <cstddef>

#include "script/js_environment.h"

struct BuiltinFunction {
  const char* name;
  bool safe;           // also bound in the Safe environment
  JsNativeFn handler;  // null: answers 3
};

// The whole table and its length.
const BuiltinFunction* BuiltinFunctions();
size_t BuiltinFunctionCount();

// A handler for names whose function is not available in this build: 3,
// with the thread's error naming nothing more.
int UnavailableBuiltin(uint64_t name, JsArgList* args, JsEnvironment* env,
                       const JsSourcePos& position, BmVariant* result);
