// Helpers of the script classes' method functions: the number of arguments
// a call passed, and whether the calling code runs restricted.
#pragma once

#include <cstdint>

#include "script/js_environment.h"

inline uint64_t ArgCount(const JsArgList* args) { return args != nullptr ? args->count : 0; }

inline bool Restricted(const JsEnvironment* env) { return env != nullptr && env->restricted != 0; }
