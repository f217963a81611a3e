// The scope objects of the Global and Safe environments and the start-up of
// the script engine's environments.
//
// The built-in function library fills JsGlobalObject's and
// JsSafeGlobalObject's property tables at start-up; a name neither table
// holds answers 15, so the lookup goes on. Variables are found before
// scope objects, so a variable of the same name hides a property.
#pragma once

#include <cstdint>

#include "base/bm_object.h"

// A global property's getter: (the global object asked, out value) ->
// status; an object written to out carries one reference for the receiver.
using GlobalPropertyGetter = int (*)(BmObject* global, BmVariant* out);

// Adds name's getter to the Global object's table (and the Safe object's
// when safe), replacing an earlier getter of that name. At start-up on one
// thread only; the tables are read without a lock afterwards. 0, or 5 when
// a table (64 names) is full.
[[nodiscard]] int SetGlobalProperty(const char* name, GlobalPropertyGetter getter, bool safe);

class JsGlobalObject : public BmObject {
 public:
  BmStr GetClassName() const override;
  int GetProperty(uint64_t atom, BmVariant* out) override;
};

class JsSafeGlobalObject : public BmObject {
 public:
  BmStr GetClassName() const override;
  int GetProperty(uint64_t atom, BmVariant* out) override;
};

// At start-up, on one thread before any script runs: makes the Global and
// Safe environments with their scope objects and runs the class registrars
// (plain objects, arrays, errors, the XML tag reader's members, String,
// the text and tag reader, Math). A second call makes both
// environments afresh (tests); it must not overlap running scripts.
[[nodiscard]] int InitScriptEnvironments();

// The native global functions of the built-in library, which sits above the
// engine: set by the program at start-up; the one-off invocation mode runs
// it after InitScriptEnvironments (the server's start-up calls it itself).
struct GlobalFunctionHooks {
  int (*register_builtin_functions)() = nullptr;
};
GlobalFunctionHooks& GetGlobalFunctionHooks();
