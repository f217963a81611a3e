// The one rule for tests that need the hosted .NET runtime: they skip, with
// the reason, when the built core assembly or an installed runtime is
// missing, and fail instead when TARVO_REQUIRE_DOTNET=1 (CI with the SDK).
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "dotnet/dotnet_runtime_locator.h"

// Why the runtime cannot run here, or "" when it can.
inline std::string DotNetRuntimeMissing() {
  const char* bin = getenv("TARVO_BIN");
  if (bin == nullptr || *bin == '\0') return "TARVO_BIN is not set";
  std::string core = std::string(bin) + "/dotnetcore/core/Kavro.Core.dll";
  struct stat info;
  if (stat(core.c_str(), &info) != 0) return "no built core assembly at " + core;
  if (FindInstalledDotNetRuntime().empty()) return "no installed .NET 10 runtime";
  return "";
}

inline bool DotNetRuntimeRequired() {
  const char* value = getenv("TARVO_REQUIRE_DOTNET");
  return value != nullptr && std::string(value) == "1";
}

// In a test body: returns from it with a skip or a failure when the
// runtime cannot run.
#define TARVO_REQUIRE_DOTNET_RUNTIME()                                        \
  do {                                                                        \
    std::string tarvo_missing = DotNetRuntimeMissing();                       \
    if (!tarvo_missing.empty()) {                                             \
      if (DotNetRuntimeRequired()) FAIL() << "hosted .NET: " << tarvo_missing; \
      GTEST_SKIP() << "hosted .NET: " << tarvo_missing;                       \
    }                                                                         \
  } while (0)
