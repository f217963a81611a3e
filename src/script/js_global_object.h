// The scope objects of the Global and Safe environments and the start-up of
// the script engine's environments.
//
// The built-in function library fills JsGlobalObject and JsSafeGlobalObject
// with the global properties; until then they answer no name (15), so every
// lookup goes on to the variables of the two environments.
#pragma once

#include "base/bm_object.h"

class JsGlobalObject : public BmObject {
 public:
  BmStr GetClassName() const override;
};

class JsSafeGlobalObject : public BmObject {
 public:
  BmStr GetClassName() const override;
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
