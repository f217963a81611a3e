// What the connectors to desktop programs share (the plug-in connector and
// the desktop-client connector of src/screens): finding the program's
// top-level window in the window registry (platform/window_registry.h),
// waiting for a started program's window, and numbered hand-over entries
// made exclusively in a folder of the temporary folder.
#pragma once

#include <cstdint>
#include <string>

#include "base/bm_str.h"

// The clock of the waits (tests make time pass). Unset: the tick count and
// a real sleep. Read without a lock; tests restore the table.
struct ExtPluginHooks {
  uint64_t (*tick_count)() = nullptr;  // milliseconds
  void (*sleep_ms)(uint32_t milliseconds) = nullptr;
};
ExtPluginHooks& GetExtPluginHooks();

uint64_t DesktopTickNow();
void DesktopPause(uint32_t milliseconds);

// A window matches when its class equals class_name, or begins with
// class_prefix when that is set, and its title is not empty and matches
// title_pattern (BmStr::MatchesPattern: '*' wildcards, case-sensitive).
// Classes and titles are compared in the process code page.
struct DesktopWindowQuery {
  BmStr class_name;
  const char* class_prefix = nullptr;
  BmStr title_pattern;
};

// The first live matching window; *id is empty when there is none. A
// registry that cannot be read raises.
[[nodiscard]] int FindDesktopWindow(const DesktopWindowQuery& query, std::string* id);
// For a program just started: searches at once, then every 200 ms until a
// window appears or the clock has moved on by more than 12 whole seconds;
// *id is empty after the time-out (the caller raises its own text).
[[nodiscard]] int AwaitDesktopWindow(const DesktopWindowQuery& query, std::string* id);

// <temporary folder>/name, made with its missing parents. The temporary
// folder is checked to be this user's private one first: other users must
// neither read the code handed over nor plant a file under its name.
[[nodiscard]] int MakeExchangeFolder(const char* name, BmStr* folder);

// Makes a new entry (a file or a folder) named by the decimal number in
// folder. make is tried with first and, while it answers 9 (the name
// exists: another hand-over in the same tick, or an earlier one not yet
// taken away), with the next number, kept within mask. *path and *number
// are the entry made; a failure other than 9 is returned.
using NumberedEntryMaker = int (*)(const BmStr& path);
[[nodiscard]] int MakeNumberedEntry(const BmStr& folder, uint64_t first, uint64_t mask,
                                    NumberedEntryMaker make, BmStr* path, uint64_t* number);
