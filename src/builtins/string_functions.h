// Text measured, compared, searched, replaced, re-cased and cut into ranges.
// Native functions (js_environment.h), bound in the Global and the Safe
// environment. Positions count bytes, except StrCharCount and the two
// "Char" range forms, which count UTF-16 units in UTF-8 mode.
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(StrLenFunction);
TARVO_BUILTIN(StrCharCountFunction);
TARVO_BUILTIN(StrEqualFunction);
TARVO_BUILTIN(StrBeginsFunction);
TARVO_BUILTIN(StrEndsFunction);
TARVO_BUILTIN(StrContainsFunction);
TARVO_BUILTIN(StrOptSubStrPosFunction);
// The third argument is not read: the search compares bytes exactly.
TARVO_BUILTIN(StrOptSubStrPosBFunction);
// The third argument must be a bool but changes nothing.
TARVO_BUILTIN(StrOptSubStrRightPosFunction);
TARVO_BUILTIN(StrSubStrCountFunction);
TARVO_BUILTIN(StrIsAlphaNumFunction);
TARVO_BUILTIN(StrMatchesPatternFunction);
// Comma-separated patterns, case always ignored.
TARVO_BUILTIN(StrMatchesMultiPatternFunction);
TARVO_BUILTIN(StrWordMatchRatingFunction);

TARVO_BUILTIN(StrReplaceFunction);
TARVO_BUILTIN(StrReplaceOneFunction);
TARVO_BUILTIN(StrReplaceCharCodeFunction);
TARVO_BUILTIN(StrUpperCaseFunction);
TARVO_BUILTIN(StrLowerCaseFunction);
TARVO_BUILTIN(StrTitleCaseFunction);
TARVO_BUILTIN(StrNonTitleCaseFunction);
TARVO_BUILTIN(StrRangePosFunction);
TARVO_BUILTIN(StrCharRangePosFunction);
TARVO_BUILTIN(StrLeftRangeFunction);
TARVO_BUILTIN(StrLeftCharRangeFunction);
TARVO_BUILTIN(StrRightRangePosFunction);
