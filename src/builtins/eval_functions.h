// The functions that run script text built at run time, and the syntax
// checks of script text and code pages. Native functions (js_environment.h);
// every one but SafeEval refuses a restricted caller (21).
#pragma once

#include <cstdint>

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(EvalFunction);
TARVO_BUILTIN(InPlaceEvalFunction);
TARVO_BUILTIN(OptEvalFunction);
TARVO_BUILTIN(EvalCsFunction);
TARVO_BUILTIN(SafeEvalFunction);
TARVO_BUILTIN(ExtEvalFunction);
TARVO_BUILTIN(CheckCodeSyntaxFunction);

// How long EvalCs waits for another thread's text before "CS timeout
// expired": 20000 ms unless a test sets less.
void SetEvalCsWaitLimit(uint64_t milliseconds);
