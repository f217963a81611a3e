/*
 * Finds a desktop window by class and title in the platform's window list, either once or by
 * polling until it appears, and creates the folders and numbered entries used for exchange. A
 * window that is not found is not an error: the status is 0 and the id stays empty, so callers
 * must check both. Clock and pause go through replaceable hooks, with the system's own as
 * fallback.
 */
#include "app/desktop_window_search.h"

#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/raise_error.h"
#include "base/thread_error.h"
#include "host/system_text.h"
#include "platform/tick_clock.h"
#include "platform/window_registry.h"
#include "util/directory_tree.h"
#include "util/file_path.h"
#include "util/temp_file_name.h"

namespace {

ExtPluginHooks hooks;

// A clash of numbers beyond this is no longer two hand-overs in one tick.
constexpr int kMaxNumberTries = 100000;
constexpr uint32_t kStartWaitSeconds = 12;
constexpr uint32_t kSearchPauseMs = 200;

BmStr FromSystem(const std::string& text) { return SystemToProcessText(text.data(), text.size()); }

bool SameText(const BmStr& a, const BmStr& b) {
  return a.length == b.length && (a.length == 0 || memcmp(a.Text(), b.Text(), a.length) == 0);
}

// An exact class name matches first. The prefix is tried only when the query gives one, and an
// empty prefix then matches every class.
bool ClassMatches(const DesktopWindowQuery& query, const BmStr& class_name) {
  if (SameText(class_name, query.class_name)) return true;
  if (query.class_prefix == nullptr) return false;
  const size_t prefix = strlen(query.class_prefix);
  return class_name.length >= prefix && memcmp(class_name.Text(), query.class_prefix, prefix) == 0;
}

}  // namespace

ExtPluginHooks& GetExtPluginHooks() { return hooks; }

uint64_t DesktopTickNow() {
  return hooks.tick_count != nullptr ? hooks.tick_count() : platform::GetTickCount64();
}

void DesktopPause(uint32_t milliseconds) {
  if (hooks.sleep_ms != nullptr) {
    hooks.sleep_ms(milliseconds);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

int FindDesktopWindow(const DesktopWindowQuery& query, std::string* id) {
  id->clear();
  std::vector<platform::WindowEntry> windows;
  if (int error = platform::ListWindows(&windows)) {
    const int status = StatusFromErrno(error);
    return AddErrorParamText(status, "FilePath", platform::WindowRegistryFolder().c_str());
  }
  for (const platform::WindowEntry& window : windows) {
    if (!ClassMatches(query, FromSystem(window.class_name))) continue;
    const BmStr title = FromSystem(window.title);
    // Untitled windows are passed over whatever the pattern is. The first match in list order
    // wins.
    if (title.IsEmpty() || !title.MatchesPattern(query.title_pattern.Text())) continue;
    *id = window.id;
    return 0;
  }
  return 0;
}

int AwaitDesktopWindow(const DesktopWindowQuery& query, std::string* id) {
  const uint64_t started = DesktopTickNow() / 1000;
  for (;;) {
    if (int status = FindDesktopWindow(query, id)) return status;
    if (!id->empty()) return 0;
    // Both times are cut to whole seconds and the test is strict, so the wait lasts between 12 and
    // 13 seconds. A start at 5900 ms counts as 5, and the search gives up once the clock reads
    // 18000 ms. The search comes before this test, so it runs at least once.
    if (DesktopTickNow() / 1000 - started > kStartWaitSeconds) return 0;
    DesktopPause(kSearchPauseMs);
  }
}

int MakeExchangeFolder(const char* name, BmStr* folder) {
  // Making a temporary name makes the per-user folder private when it is
  // missing and refuses one that is not ours.
  BmStr unused;
  if (int status = MakeTempFileName(&unused, nullptr)) return status;
  BmStr temp;
  if (int status = GetTempDir(&temp)) return status;
  *folder = JoinPath(temp, BmStr::FromText(name));
  return MakeDirectoryChain(*folder);
}

int MakeNumberedEntry(const BmStr& folder, uint64_t first, uint64_t mask, NumberedEntryMaker make,
                      BmStr* path, uint64_t* number) {
  // The mask must be a run of low one bits for the numbers to wrap in order. With mask 255 and
  // first 510 the tries are 254, 255, 0, 1.
  uint64_t candidate = first & mask;
  for (int tries = 0;; ++tries, candidate = (candidate + 1) & mask) {
    *path = JoinPath(folder, BmStr::FromText(std::to_string(candidate).c_str()));
    const int status = make(*path);
    if (status == 0) break;
    // Only status 9 moves on to the next number; another failure ends the loop at once. On failure
    // path holds the last name tried and number is left unchanged.
    if (status != 9 || tries == kMaxNumberTries) return status;  // 9: exists
  }
  *number = candidate;
  return 0;
}
