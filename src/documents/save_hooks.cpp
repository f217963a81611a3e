/*
 * Holds the process's one hook table and the recorded main thread id, which later calls compare
 * with their own thread.
 */
#include "documents/save_hooks.h"

#include <atomic>
#include <thread>

#include "forms/form_settings.h"

namespace {

std::atomic<std::thread::id> main_thread{};

}  // namespace

SaveHooks& GetSaveHooks() {
  static SaveHooks hooks;
  return hooks;
}

void RecordDocMainThread() { main_thread = std::this_thread::get_id(); }

bool IsDocMainThread() {
  const std::thread::id main = main_thread.load();
  // A default id means no thread was recorded yet; every caller then gets false.
  return main != std::thread::id() && main == std::this_thread::get_id();
}

bool FtV2On() {
  auto* fn = GetSaveHooks().ft_v2;
  return fn != nullptr ? fn() : ObjectModel;
}
