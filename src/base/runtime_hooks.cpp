/*
 * Lets low-level code call services that higher layers install as function pointers in one
 * process-wide table. Each wrapper reads its pointer, calls it when set and otherwise answers with
 * a fallback such as nothing, zero, null, an empty text or status 3. The table has no lock, so
 * installation must finish before other threads read it.
 */
#include "base/runtime_hooks.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/environment.h"

std::atomic<int> HostOutputMode{2};

// Built on first call, so static initialisers elsewhere can use the table in whatever order they
// run.
RuntimeHooks& GetRuntimeHooks() {
  static RuntimeHooks hooks;
  return hooks;
}

void WriteLogLine(const char* log_name, const char* text, int level) {
  if (auto fn = GetRuntimeHooks().write_log_line) fn(log_name, text, level);
}

void AppendLogFile(const char* log_name, const char* bytes) {
  if (auto fn = GetRuntimeHooks().append_log_file) fn(log_name, bytes);
}

bool LogEchoesToConsole(const char* log_name) {
  auto fn = GetRuntimeHooks().log_echoes_to_console;
  return fn != nullptr && fn(log_name);
}

void WriteConsoleMessage(const char* text) {
  if (auto fn = GetRuntimeHooks().write_console_message) {
    fn(text);
    return;
  }
  // Two plain writes: no stdio buffer, nothing allocated.
  (void)!write(STDOUT_FILENO, text, strlen(text));
  (void)!write(STDOUT_FILENO, "\n", 1);
}

void WriteHostMessage(const char* text) {
  // Relaxed order is enough because the mode publishes no other data.
  switch (HostOutputMode.load(std::memory_order_relaxed)) {
    case 1:
      WriteLogLine("", text, 255);
      break;
    case 2:
      WriteConsoleMessage(text);
      break;
    default:
      break;
  }
}

int GetHostThreadCount() {
  auto fn = GetRuntimeHooks().thread_count;
  return fn ? fn() : 0;
}

BmObject* GetCurrentThreadObject() {
  auto fn = GetRuntimeHooks().current_thread_object;
  return fn ? fn() : nullptr;
}

BmStr FormatDateValue(DateTime value) {
  auto fn = GetRuntimeHooks().format_date;
  return fn ? fn(value) : BmStr();
}

int ParseDateValue(const BmStr& text, DateTime* value) {
  auto fn = GetRuntimeHooks().parse_date;
  return fn ? fn(text, value) : 3;
}

void FormatProcessMemoryUsage(char* buf, size_t cap) {
  uint64_t bytes = 0;
  (void)platform::GetWorkingSetBytes(&bytes);  // an unreadable counter shows 0
  // Integer division drops the fraction: 5767168 bytes, or 5.5 times 1048576, prints 5.
  snprintf(buf, cap, "Process memory usage: %" PRIu64 " Mb", bytes / 1048576);
}

BmStr GetUiLanguage() {
  auto fn = GetRuntimeHooks().ui_language;
  return fn ? fn() : BmStr();
}
