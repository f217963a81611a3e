// The native functions and class constructors of the Global environment,
// each bound with its access class. BindGlobalFunction is the one road:
// it records the class by name and, for a class that asks more than the
// Global environment, binds a gate that asks the caller's right before the
// handler runs (so no handler decides alone). Start-up then refuses, by
// name, any native function of the Global or Safe environment bound
// another way (CheckGlobalBindingsDeclared). Bindings are made at start-up
// only and read without a lock.
#pragma once

#include <cstdint>

#include "script/code_access_class.h"
#include "script/js_environment.h"

// The caller's right to code of a class, set by the application layer at
// start-up: 0, or 21. Unset (this layer alone, as in its own tests), a
// restricted environment is refused everything beyond kApplication and
// others are not.
// arg_count and min_args: the call's arguments and the least count the
// binding's handler takes (0 when not a call, or when the handler counts
// alone), for a class that orders its refusals around the count.
struct GlobalCodeAccessHooks {
  int (*check)(CodeAccessClass access, const JsEnvironment* env, uint64_t arg_count,
               uint32_t min_args) = nullptr;
};
GlobalCodeAccessHooks& GetGlobalCodeAccessHooks();

// Binds name in the Global environment (flags 1) unless it is bound there
// already, so that a registrar may run again after the environments were
// made afresh. min_args: see GlobalCodeAccessHooks. 0 or 5.
[[nodiscard]] int BindGlobalFunction(const char* name, CodeAccessClass access,
                                     JsNativeFn callback, uint32_t min_args = 0);

// The class name was bound with, kUndeclared for a name no binding
// declared.
CodeAccessClass GlobalBindingAccess(uint64_t name);

// Asks the caller's right to code of a class (the hook above): 0 or 21.
[[nodiscard]] int CheckCodeAccess(CodeAccessClass access, const JsEnvironment* env);

// Every native function of the Global environment as it is really bound
// now, with its declared class (kUndeclared for one bound another way).
using GlobalBindingVisitor = void (*)(uint64_t name, CodeAccessClass access, void* context);
void ForEachGlobalBinding(GlobalBindingVisitor visit, void* context);

// Start-up, after every registrar: 0, or the raised error (8) naming the
// first native function of the Global or Safe environment whose class was
// not declared ("<environment> binding <name> declares no access class";
// a Safe binding must be kSafe).
[[nodiscard]] int CheckGlobalBindingsDeclared();
