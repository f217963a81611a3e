// Dates as text for people, XML documents and mail, and text read back as
// dates. The forms themselves belong to util's date routines; these
// functions choose their options and check what scripts hand them.
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(StrDateFunction);
TARVO_BUILTIN(StrXmlDateFunction);
TARVO_BUILTIN(StrShortDateFunction);
TARVO_BUILTIN(StrLongDateFunction);
TARVO_BUILTIN(StrMimeDateFunction);
TARVO_BUILTIN(StrTimeFunction);
TARVO_BUILTIN(ParseDateFunction);
TARVO_BUILTIN(ParseMimeDateFunction);
TARVO_BUILTIN(IsValidDateFunction);
