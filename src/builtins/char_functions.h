// Texts turned into characters or lines and back, and white space tidied.
// Native functions (js_environment.h), bound in the Global and the Safe
// environment.
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(StrToCharArrayFunction);       // one-character texts
TARVO_BUILTIN(StrToCharCodesArrayFunction);  // UTF-16 code units
TARVO_BUILTIN(StrFromCharCodesArrayFunction);
TARVO_BUILTIN(StrFromCharCodeFunction);
TARVO_BUILTIN(StrSplitToLinesFunction);
TARVO_BUILTIN(TrimFunction);
TARVO_BUILTIN(UnifySpacesFunction);
