// Plural-form selection, e-mail syntax, random numbers, unique identifiers,
// the storage text of a date and the text between a prefix and a suffix.
// Native functions (js_environment.h).
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(IntModTypeFunction);
TARVO_BUILTIN(IntModSelectorFunction);
TARVO_BUILTIN(IsValidEmailFunction);
TARVO_BUILTIN(RandomFunction);
TARVO_BUILTIN(RandomizeFunction);
TARVO_BUILTIN(UniqueIDFunction);
// At most 1 MiB of text; a longer length answers 3.
TARVO_BUILTIN(UniqueStrIDFunction);
TARVO_BUILTIN(SetUniqueIDSlotFunction);
TARVO_BUILTIN(StorageDateStrFunction);
TARVO_BUILTIN(ExtractBySimplePatternFunction);
