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
#include <cstddef>
#include <cstdint>

#include "base/bm_str.h"
#include "base/date_time.h"

class BmObject;
class UiTextDocument;

// Where host messages go: 1 the console log file, 2 the console (the value
// at start), anything else nowhere. Set by the process entry.
extern std::atomic<int> HostOutputMode;

// The dotnet_write_log answer for a line the hosted logger did not take;
// no status of a failed call is negative.
constexpr int kDotNetLogNotTaken = -1;

struct RuntimeHooks {
  // Installed by the named logs (log_registry.h) at the first registration;
  // tests may set their own to watch the reports.
  // Writes one line to the named log ("" is the default log) at a level.
  void (*write_log_line)(const char* log_name, const char* text, int level) = nullptr;
  // Appends raw bytes to the current file of the named log: no time stamp.
  void (*append_log_file)(const char* log_name, const char* bytes) = nullptr;
  // Set by the layered file access (InstallUtilHooks): appends bytes to a
  // log file through the virtual file system or the disk, header first when
  // this call creates the file, in one write. Null, and while memory is
  // being reported as exhausted, the named logs append on disk directly.
  int (*append_to_file)(const char* path, const BmStr& header, const char* bytes,
                        size_t n) = nullptr;
  // Set with append_to_file: makes the log folder when it is missing (0
  // when it exists afterwards). Null: on disk.
  int (*ensure_directory)(const char* path) = nullptr;
  // True when the named log echoes its lines to the console.
  bool (*log_echoes_to_console)(const char* log_name) = nullptr;
  // Writes a message to the process console; null writes to standard output.
  void (*write_console_message)(const char* text) = nullptr;
  // The number of threads in the process host's thread list, read under its
  // lock; null counts 0.
  int (*thread_count)() = nullptr;
  // Set while the hosted .NET host exists: its "DOTNETCORE-DEBUG" switch.
  bool (*dotnet_host_debug)() = nullptr;
  // Set by the hosted .NET integration for the whole process: while its
  // core assembly is loaded, calls the core's memory collection with
  // (generation, mode, blocking, compacting, final); otherwise collects
  // nothing and answers 0.
  int (*dotnet_collect_memory)(int64_t, int64_t, bool, bool, bool) = nullptr;
  // Set by the hosted .NET integration for the whole process: while its
  // core assembly is loaded, hands a console message to the core's console
  // method (failures are ignored there); otherwise prints it as the unset
  // hook's caller would.
  void (*dotnet_console_message)(const char* text) = nullptr;

  // Set by the application layer: the UI text document of the calling
  // thread's current application, or null when it has none loaded; the
  // document stays alive while the thread uses it (ui_text.h).
  const UiTextDocument* (*ui_text_document)() = nullptr;
  // Set by the application layer: the UI language code of the calling
  // thread's current application (its "UI-LANGUAGE" setting); null or an
  // empty text when it has none.
  BmStr (*ui_language)() = nullptr;
  // Set by the process host: the thread object of the calling thread, or
  // null on a thread that has none. Borrowed.
  BmObject* (*current_thread_object)() = nullptr;
  // Set by the process host: the system's text for a Windows-style error
  // code; null gives "System error <code>".
  BmStr (*system_error_text)(int64_t code, void* module) = nullptr;

  // Set by the date utilities. The display text of a date, with a time
  // only when it has one and seconds only when it has them; null gives the
  // empty text.
  BmStr (*format_date)(DateTime value) = nullptr;
  // Parses a date text; 0 or a failure status. Null answers 3.
  int (*parse_date)(const BmStr& text, DateTime* value) = nullptr;
  // Replaces the clock of the named logs (tests fix the time with it); null
  // reads GetCurDate (local_time.h).
  DateTime (*current_date)() = nullptr;
  // Set by the process host: true once the process is shutting down, or
  // when the calling thread has been asked to stop; log lines then stop.
  bool (*logging_stopped)() = nullptr;
  // Set by the application layer in multi-tenant mode: the tenant id of the
  // calling thread's application; empty for the main application.
  BmStr (*current_tenant_id)() = nullptr;
  // Set by the hosted .NET integration for the whole process: hands a log
  // line (log name, current file name, message, level) to the core's
  // logger and answers its status, or kDotNetLogNotTaken while no core is
  // loaded (the caller then writes the line itself).
  int (*dotnet_write_log)(const char* log_name, const char* file_name, const char* message,
                          int level) = nullptr;

  // Set by the URL utilities: the text of a script source position (source
  // URL atom, line counted from 0) for messages and call stacks; null gives
  // the URL table's text or "Unknown source", then ",   line " and line + 1.
  BmStr (*format_source_position)(uint64_t source_atom, int64_t line) = nullptr;
};

// The process-wide hook table.
RuntimeHooks& GetRuntimeHooks();

// Each of these calls its hook, or does the documented default (the log
// functions do nothing). A caller that needs the status of a log line calls
// WriteRegisteredLogLine (log_registry.h).
void WriteLogLine(const char* log_name, const char* text, int level);
void AppendLogFile(const char* log_name, const char* bytes);
bool LogEchoesToConsole(const char* log_name);
void WriteConsoleMessage(const char* text);
int GetHostThreadCount();
// A message of the process host: in output mode 1 a line of the default log
// at level 255, in mode 2 a console message, otherwise nowhere.
void WriteHostMessage(const char* text);
// The ui_language hook's answer, or the empty text.
BmStr GetUiLanguage();
// The calling thread's thread object (borrowed), or null.
BmObject* GetCurrentThreadObject();

// The date texts of the date utilities, or their stated defaults.
BmStr FormatDateValue(DateTime value);
[[nodiscard]] int ParseDateValue(const BmStr& text, DateTime* value);

// "Process memory usage: <MB> Mb" into buf, allocating nothing.
void FormatProcessMemoryUsage(char* buf, size_t cap);
