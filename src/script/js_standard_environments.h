// The two process-wide environments and the standard environments built
// from script arguments.
//
// The Global environment (no parent, scope object: the global object) and
// the restricted Safe environment (no parent, scope object: the safe global
// object) are made once at start-up, on one thread, before any class is
// registered or any script runs. Their variables, the built-in functions and
// singleton objects, are added only during start-up; afterwards every thread
// reads them without a lock.
#pragma once

#include <cstdint>

#include "script/js_environment.h"

class BmObject;

// Makes both environments with their one scope object each (kept alive by
// the caller for the process) and installs the environment services the
// base runtime calls. 0 or 5.
[[nodiscard]] int InitStandardEnvironments(BmObject* global_object, BmObject* safe_global_object);

JsEnvironment& GlobalEnvironment();
JsEnvironment& SafeEnvironment();

// The application-level script object appended to every "Global" and "Doc"
// environment that MakeEnvironmentFromArgs builds; null leaves it out. Set
// once at start-up by the application.
void SetDocDefObject(BmObject* object);
namespace standard_env_detail {
extern BmObject* gDocDefObject;
}  // namespace standard_env_detail
// The object set by SetDocDefObject (borrowed), or null; inline, as every
// class-method call asks.
inline BmObject* DocDefObject() { return standard_env_detail::gDocDefObject; }

// Builds a standard environment on the heap from script arguments: the
// name at index ("Global", "Safe", "Doc", "ScreenItem"; missing, empty or
// "undefined" mean "Global"), the document at index + 1 for "Doc", an
// optional array of extra scope objects at index + 2. On success the caller
// owns *out (delete frees it). On failure the error is raised (8) and
// nothing is returned.
[[nodiscard]] int MakeEnvironmentFromArgs(JsArgList* args, uint64_t index, JsEnvironment** out);

// Appends the objects of the script array at args[index] to env's scope
// objects, in array order; nothing when the argument is absent. 8 when the
// argument is not an array ("Invalid argument #" index + 1 with the
// conversion error inside) or an element is not an object.
[[nodiscard]] int AddScopeObjectsFromArg(JsArgList* args, uint64_t index, JsEnvironment* env);
