// The hosted .NET core as this platform has it: no runtime, a table of
// named static methods that tests (and a later hosting layer) fill.
// Calls of names not in the table answer 3, so the server takes the paths
// of a host that does not offer the method. Filled before start-up; read
// without a lock afterwards.
#pragma once

#include "base/bm_str.h"
#include "base/bm_variant.h"

using DotNetStaticMethod = int (*)(const BmVariant* args, int count, BmVariant* result);

// Adds or replaces a method; null removes it.
void RegisterDotNetStaticMethod(const char* name, DotNetStaticMethod method);
// 0 always: the stand-in has nothing to start.
[[nodiscard]] int StartDotNetHost();
// The method's status and result; 3 for a name that is not registered.
[[nodiscard]] int InvokeDotNetStaticMethod(const char* name, const BmVariant* args, int count,
                                           BmVariant* result);
