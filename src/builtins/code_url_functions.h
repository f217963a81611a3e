// Calls of code that the caller names at run time: a function of a script
// file given by URL, a whole file as an expression, a method of any object
// by name, a method of a code library here or on the server this instance
// is a client of. Native functions (js_environment.h).
#pragma once

#include "builtins/builtin_constructors.h"

// The file is loaded, parsed and its top level run anew on every call.
TARVO_BUILTIN(CallCodeUrlFunctionFunction);
TARVO_BUILTIN(CallCodeUrlMethodFunction);
TARVO_BUILTIN(EvalCodeUrlFunction);
// Open to restricted callers; the method runs as restricted as its caller.
TARVO_BUILTIN(CallObjectMethodFunction);
TARVO_BUILTIN(CallServerMethodFunction);
