// The functions through which a script cooperates with the thread that runs
// it: cancellation, sleeping that a stop cuts short, the thread's
// description for the status page, ticks, and facts of the process's
// account. Native functions (js_environment.h).
#pragma once

#include "builtins/builtin_constructors.h"

// Whether the calling script should stop: the process shuts down, or the
// calling BmThread's run flag is clear. False on other threads.
bool IsCurThreadCancelled();

TARVO_BUILTIN(CheckCurThreadFunction);
TARVO_BUILTIN(SleepFunction);  // also UiSleep
TARVO_BUILTIN(GetCurTicksFunction);
TARVO_BUILTIN(SimulateCrashFunction);
TARVO_BUILTIN(IsMainThreadFunction);
TARVO_BUILTIN(SetCurThreadDescFunction);
TARVO_BUILTIN(SetCurThreadActivityNameFunction);
TARVO_BUILTIN(GetSysUserNameFunction);
TARVO_BUILTIN(GetSysSettingsParamFunction);
TARVO_BUILTIN(StatusMsgFunction);
