// Code pages evaluated from script: a page given as text or by URL, a page
// stored as rich text, and the syntax checks of pages. A page writes
// through a "Response" object of its own (JsPageResponse) into an output
// the call returns. Native functions (js_environment.h); each refuses a
// restricted caller (21).
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(EvalCodePageFunction);
TARVO_BUILTIN(EvalCodePageUrlFunction);
TARVO_BUILTIN(EvalRichCodePageUrlFunction);
TARVO_BUILTIN(CheckCodePageSyntaxFunction);
