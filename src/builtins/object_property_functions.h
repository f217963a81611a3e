// Members of script objects whose names are known only at run time: read,
// read with a default or the value itself, write, walk a dotted path, and
// list the declared properties of a class instance. They go through the
// objects' own member slots, so they work on every scriptable object.
// Native functions (js_environment.h); none refuses a restricted caller.
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(GetObjectPropertyFunction);
TARVO_BUILTIN(GetObjectPropertyOrSelfFunction);
TARVO_BUILTIN(GetOptObjectPropertyFunction);
TARVO_BUILTIN(SetObjectPropertyFunction);
TARVO_BUILTIN(ResolveObjectPropertiesPathFunction);
TARVO_BUILTIN(GetClassObjectPropertyNamesFunction);
