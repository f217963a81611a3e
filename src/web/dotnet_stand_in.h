// The older spelling of the hosted core's call; the one implementation is
// host/dotnet_host.h.
#pragma once

#include "host/dotnet_host.h"

[[nodiscard]] inline int InvokeDotNetStaticMethod(const char* name, const BmVariant* args,
                                                  int count, BmVariant* result) {
  return DotNetCoreAssembly::Invoke(name, args, count, result);
}
