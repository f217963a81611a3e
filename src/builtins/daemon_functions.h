// Server instances as services (unit files of host's service layer) and as
// user daemons (the running process's marker), and the state values a
// running daemon publishes. Global only; restricted callers are refused,
// and tenants' scripts and applications under "RESTRICTED-SYS-ACCESS"
// install, remove, start and stop nothing (the rows' system-access class).
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(RegisterDaemonFunction);
TARVO_BUILTIN(UnregisterDaemonFunction);
TARVO_BUILTIN(DaemonStartFunction);
TARVO_BUILTIN(DaemonGetStateFunction);
TARVO_BUILTIN(DaemonStopFunction);
TARVO_BUILTIN(UserDaemonGetStateFunction);
TARVO_BUILTIN(UserDaemonStopFunction);
TARVO_BUILTIN(DaemonGetStateParamFunction);
