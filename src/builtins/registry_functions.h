// Registry values and keys from scripts, over host's key store, in the
// default or the 32-bit view. Global only. Who may call each is its row's
// class: restricted callers are refused every one, and tenants' scripts and
// applications under "RESTRICTED-SYS-ACCESS" may only read values.
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(GetSysRegStrValueFunction);
TARVO_BUILTIN(SetSysRegStrValueFunction);
TARVO_BUILTIN(SysRegKeyExistsFunction);
TARVO_BUILTIN(RemoveSysRegKeyFunction);
TARVO_BUILTIN(RemoveEmptySysRegKeyFunction);
TARVO_BUILTIN(GetSysRegKeyChildNamesFunction);
TARVO_BUILTIN(GetSysRegIntegerValueFunction);
TARVO_BUILTIN(SetSysRegIntegerValueFunction);
