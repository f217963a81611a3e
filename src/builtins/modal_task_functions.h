// A long operation's progress for watchers of the daemon state values
// ("CurTask", "CurMsg"), and one size of image cut out of an icon file.
// Global only; restricted callers are refused.
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(StartModalTaskFunction);
TARVO_BUILTIN(FinishModalTaskFunction);
TARVO_BUILTIN(ModalTaskMsgFunction);
TARVO_BUILTIN(ExtractIconImageFunction);
