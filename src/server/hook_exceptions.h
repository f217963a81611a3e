// The hook entries that the program leaves unset on purpose: each waits
// for a subsystem that is not built yet, or is a seam that only tests set
// (unset, the real clock or the default behaviour runs). The wiring test
// fails on any other unset entry, and on a listed entry that is set.
// docs/architecture.md shows this list.
#pragma once

#include <span>
#include <string_view>

struct UnfilledHook {
  std::string_view table;
  std::string_view entry;
  std::string_view filled_by;   // the subsystem that will set it, or "tests"
  std::string_view until_then;  // what the program does or answers meanwhile
};

std::span<const UnfilledHook> UnfilledHooks();
