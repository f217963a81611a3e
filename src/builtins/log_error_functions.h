// The functions with which scripts write to the named logs, switch logs on
// and off, build error objects to throw, read an error's user text,
// recognise cancellation and add objects whose members every new
// application environment sees as global names. Native functions
// (js_environment.h).
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(AlertFunction);  // also DebugMsg, which restricted callers may not use
TARVO_BUILTIN(LogEventFunction);
TARVO_BUILTIN(EnableLogFunction);
// "base-dir" keeps to the allowed folders under restricted system access,
// like every other file function.
TARVO_BUILTIN(EnableLogExtFunction);
TARVO_BUILTIN(ErrorFunction);  // also UserError
TARVO_BUILTIN(UiErrorFunction);
TARVO_BUILTIN(ExtractUserErrorFunction);
TARVO_BUILTIN(IsCancelErrorFunction);
TARVO_BUILTIN(RegisterGlobalEnvObjectFunction);
TARVO_BUILTIN(SetAppSilentModeFunction);
