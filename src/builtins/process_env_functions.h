// Other programs from scripts (ProcessExecute, ShellExecute), cancelling a
// thread by its identifier, environment variables, and the four thread
// context functions that keep no state. Global only; restricted callers,
// tenants' scripts and applications under "RESTRICTED-SYS-ACCESS" start
// nothing (the rows' system-access class).
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(ProcessExecuteFunction);
TARVO_BUILTIN(ShellExecuteFunction);
TARVO_BUILTIN(NoContextFunction);  // the incumbency and security context names
TARVO_BUILTIN(GetHttpInfoFunction);
TARVO_BUILTIN(CancelThreadByUniqueIdFunction);
TARVO_BUILTIN(GetSysEnvironmentVariableFunction);
