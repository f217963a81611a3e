// Value kinds, conversion to integers and reals, and numbers as text for
// reports and forms. Native functions (js_environment.h), bound in the
// Global and the Safe environment.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(DataTypeFunction);
TARVO_BUILTIN(ObjectTypeFunction);
// Int and IntID: '0x' hexadecimal, '-' decimal or plain decimal text only.
TARVO_BUILTIN(IntFunction);
TARVO_BUILTIN(OptIntFunction);
TARVO_BUILTIN(RealFunction);
TARVO_BUILTIN(OptRealFunction);

// A width that pads past the work buffer (48 digits grouped, 63 plain)
// and a real text past 511 characters answer 3.
TARVO_BUILTIN(StrIntFunction);
TARVO_BUILTIN(StrIntZeroFunction);
TARVO_BUILTIN(StrSignedIntFunction);
TARVO_BUILTIN(StrHexIntFunction);
TARVO_BUILTIN(TextIntFunction);
TARVO_BUILTIN(StrRealFunction);
TARVO_BUILTIN(StrRealFixedFunction);

// n in Russian words (UTF-8), gender 0 masculine, 1 feminine, other neuter;
// empty from 1000000000 on. Group words follow the UI language's plural
// forms.
BmStr SpellIntegerInWords(uint64_t n, int64_t gender);
