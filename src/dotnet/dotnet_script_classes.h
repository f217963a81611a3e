// The script classes of the hosted runtime: the constructor "DotNetCoreHost"
// and the methods of "DotNetCoreHost" and "DotNetAssembly" ("DotNetObject"
// passes every member to the managed object).
#pragma once

#include "app/caller_access.h"

// Managed code reaches the whole process: one row covers the host and every
// assembly and object reached from it. kUnrestricted, not kSystem: a caller
// kept from the system may still take the host when an "ALLOW-OLE-OBJECT"
// line of its application names it.
inline constexpr ScriptClassAccess kDotNetClassAccess{"DotNetCoreHost",
                                                      CodeAccessClass::kUnrestricted};

// The row's check, then the named-object rule: 0 or 21. env is null for a
// property read.
[[nodiscard]] int CheckDotNetCaller(const JsEnvironment* env);

// Binds the constructor, fills the two method tables, interns the names
// the callbacks look for and registers the access row. Start-up: 0 or 5.
[[nodiscard]] int RegisterDotNetCoreHostClass();
