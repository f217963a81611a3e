// The process-wide hook objects that application start-up code hands the
// server: the hosted middleware that serves HTTP in middleware mode, and a
// validation object that is accepted and not kept.
//
// The middleware object is set once, before requests are served, and never
// replaced or cleared; it is read without a lock afterwards.
#pragma once

#include "builtins/builtin_constructors.h"

class BmObject;

// Makes the middleware object over a hosted .NET object (class name
// "DotNetObject"), one reference for the caller; set by the hosted .NET
// folder. Null: SetGlobalTARVOMiddlewareObject registers nothing.
struct MiddlewareHooks {
  BmObject* (*make_middleware)(BmObject* dotnet_object) = nullptr;
};
MiddlewareHooks& GetMiddlewareHooks();

// The registered middleware object, borrowed; null when none. What the web
// server reads through ServerServiceHooks::middleware_object.
BmObject* GlobalMiddlewareObject();

TARVO_BUILTIN(SetGlobalTARVOMiddlewareObjectFunction);
TARVO_BUILTIN(SetGlobalValidationObjectFunction);
