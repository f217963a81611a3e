// Named logs: plain text files, one line per message, rotated by day or by
// month, registered once by name and then written by name from any thread.
//
// Line format: with time stamps "HH:MM:SS\t", then the message bytes, then
// CR LF. A message is always one line: CR and LF in it are written "\r" and
// "\n", other control bytes but the tab "\xNN" (the console echo and the
// hosted logger get the same text), so no message can forge a line. A
// non-empty header is written once, at the top of each new file. No
// byte-order mark. Each line opens, appends and closes its file, so a log
// file may be moved or deleted at any time. Raw appends (AppendLogFile:
// traffic and transcript dumps) are written as they are.
//
// File names: the log's name, then "_YYYY-MM-DD" (daily), "_YYYY-MM"
// (monthly) or nothing (any other rotation), then ".log". A name may hold
// subfolders ("import/orders"; the subfolder must exist) or be an absolute
// path; a relative name never reaches outside the log folder ('..' that
// would leave it makes the line go nowhere). '\' in names and folders reads
// as '/'.
//
// The registry is process-wide, guarded by one reader/writer lock; lines are
// built and written outside it. A record found by a writer stays alive until
// that writer lets it go, even when the log is replaced or removed meanwhile.
// The clock, the process's stop flag, the tenant id and the hosted .NET
// logger come through the runtime hooks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/bm_str.h"
#include "base/runtime_hooks.h"

enum LogRotation : int32_t { kLogDaily = 0, kLogMonthly = 1, kLogSingleFile = 2 };

struct LogParams {
  bool console_echo = false;
  int32_t rotation = kLogDaily;  // any value other than daily or monthly: one file
  BmStr directory;               // empty: GetLogDir()
  bool time_stamps = true;
  BmStr header;
};

struct LogRecord {
  BmStr name;  // compared byte for byte
  bool console_echo = false;
  int32_t rotation = kLogDaily;
  BmStr directory;
  bool time_stamps = true;
  BmStr header;  // empty, or ending with a line feed
};

using LogRef = std::shared_ptr<const LogRecord>;

// Points the runtime hooks WriteLogLine, AppendLogFile and
// LogEchoesToConsole at the registry where they are unset, so that the base
// runtime's reports reach the logs. RegisterLog calls it.
void InstallLogHooks();

// The registry's own line writer, reached through WriteLogLine: writes the
// message to the named log ("" the first log with console echo), echoing it
// to the console in console mode. 0 when there is no such log; otherwise the
// status of the file append or of the hosted .NET logger.
int WriteRegisteredLogLine(const char* log_name, const char* text, int level);
// Appends raw bytes to the named log's current file (no time stamp).
void AppendRegisteredLogFile(const char* log_name, const char* bytes);
// True when the named log exists and echoes to the console.
bool RegisteredLogEchoes(const char* log_name);

// With add set, creates the log or replaces the settings of the log of that
// name; a header not ending in "\n" gets CR LF appended. With add clear,
// removes the log (nothing when there is none). Registering "http" or "lds"
// sets the HTTP-traffic flag. 0, or 5 with the registry unchanged when
// memory runs out.
int RegisterLog(const char* name, bool add, const LogParams& params);

// The log of that name; for the empty name the first log with console echo.
// Null when there is none, or when logging has stopped for this thread.
LogRef FindLog(const char* name);

// Writes "source\tmessage" to the log "errors".
void WriteErrorsLog(const char* source, const char* message);

// Appends bytes to the record's current file (the header first when this
// creates it). 0, or the status of the failed open or write.
[[nodiscard]] int AppendLogFile(const LogRecord& record, const char* bytes, size_t n);

// The line as the file holds it: the stamp of now when the log has stamps,
// the (already escaped) message, CR LF. 0 or 5.
[[nodiscard]] int BuildLogLine(const LogRecord& record, DateTime now, const char* message,
                               BmStr* line);
// The logs' clock: the current_date hook, else the local time.
DateTime LogClockDate();

// Hands the bare message to the hosted .NET logger: its status, or
// kDotNetLogNotTaken when none is loaded.
[[nodiscard]] int RouteLogToDotNet(const LogRecord& record, const char* message, int level);

// The record's current file name (name_only) or full path; the empty path
// when the folder is missing and cannot be made or the name leaves it.
BmStr BuildLogFilePath(const LogRecord& record, bool name_only);

// The log folder: the configuration's logs folder, else its data folder's
// "Logs", else the "LOG-DIR" setting (relative to the program's folder),
// else "Logs" in the program's folder.
BmStr GetLogDir();
// Set by the application configuration (empty texts for unset) and by the
// settings reader (the "LOG-DIR" value, or empty).
void SetLogDirSources(const char* logs_dir, const char* data_dir);
void SetLogDirSetting(const char* log_dir);

// Set once a log "http" or "lds" was registered; never cleared.
bool IsHttpTrafficLogged();

// Test seam: removes every log and the folder sources.
void ResetLogsForTest();
