// The state of every hook table of every folder, for the wiring test.
#pragma once

#include <vector>

struct HookEntryState {
  const char* entry;
  bool set;
};

struct HookTableState {
  const char* table;
  std::vector<HookEntryState> entries;
};

// Tables that exist only for tests to slow or fault the code they serve;
// the program never sets them, and the walk leaves them out.
inline constexpr const char* kTestSeamTables[] = {"TcpListenerTestHooks"};

std::vector<HookTableState> WalkHookTables();
