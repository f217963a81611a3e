// Services of higher layers that the base runtime calls.
//
// The base runtime sits below the process host, the named logs and the hosted
// .NET integration, yet its out-of-memory report and memory collector must
// reach them. Each service is a function pointer that the owning layer sets
// once at start-up, before other threads run; a null pointer means the
// service is absent and its callers do nothing (or use the stated default).
// Tests install fakes.
#pragma once

#include <atomic>
#include <cstdint>

// Where host messages go: 1 the console log file, 2 the console (the value
// at start), anything else nowhere. Set by the process entry.
extern std::atomic<int> HostOutputMode;

struct RuntimeHooks {
  // Writes one line to the named log ("" is the default log) at a level.
  void (*write_log_line)(const char* log_name, const char* text, int level) = nullptr;
  // Appends raw bytes to the current file of the named log: no time stamp.
  void (*append_log_file)(const char* log_name, const char* bytes) = nullptr;
  // True when the named log echoes its lines to the console.
  bool (*log_echoes_to_console)(const char* log_name) = nullptr;
  // Writes a message to the process console; null writes to standard output.
  void (*write_console_message)(const char* text) = nullptr;
  // The number of threads in the process host's thread list, read under its
  // lock; null counts 0.
  int (*thread_count)() = nullptr;
  // Set while the hosted .NET host exists: its "DOTNETCORE-DEBUG" switch.
  bool (*dotnet_host_debug)() = nullptr;
  // Set while the hosted .NET core assembly is loaded: calls its static
  // memory collection with (generation, mode, blocking, compacting, final).
  int (*dotnet_collect_memory)(int64_t, int64_t, bool, bool, bool) = nullptr;
  // Set while the hosted .NET core assembly is loaded: hands a console
  // message to its console method (failures are ignored there).
  void (*dotnet_console_message)(const char* text) = nullptr;
};

// The process-wide hook table.
RuntimeHooks& GetRuntimeHooks();

// Each of these calls its hook, or does the documented default.
void WriteLogLine(const char* log_name, const char* text, int level);
void AppendLogFile(const char* log_name, const char* bytes);
void WriteConsoleMessage(const char* text);
int GetHostThreadCount();

// "Process memory usage: <MB> Mb" into buf, allocating nothing.
void FormatProcessMemoryUsage(char* buf, size_t cap);
