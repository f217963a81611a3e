#include "base/log_registry.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/bm_alloc.h"
#include "base/local_time.h"
#include "base/plain_file.h"
#include "base/runtime_hooks.h"
#include "base/str_view.h"
#include "platform/program_path.h"

namespace {

using std::string_view;

struct Registry {
  std::shared_mutex lock;
  std::vector<LogRef> records;  // registration order
  BmStr logs_dir;
  BmStr data_dir;
  BmStr log_dir_setting;
};

// Built in static storage, so that the first use allocates nothing (it may
// come from the out-of-memory report), and never destroyed: threads may
// still write lines while the process exits.
Registry& GetRegistry() {
  alignas(Registry) static unsigned char storage[sizeof(Registry)];
  static Registry* registry = new (storage) Registry;
  return *registry;
}

std::atomic<bool> gHttpTraffic{false};

// Set while this thread holds the registry lock for writing: running out of
// memory there reports through the logs, which must not wait for the lock.
thread_local bool tRegistering = false;

bool CopyStr(const BmStr& from, BmStr* to) {
  *to = from;
  return to->length == from.length;
}

DateTime CurrentDate() {
  if (auto fn = GetRuntimeHooks().current_date) return fn();
  return GetCurDate();
}

int Part(uint8_t value) { return value == 255 ? 0 : value; }

// The display form of the moment for the console echo.
BmStr EchoTime(DateTime date) {
  BmStr text = FormatDateValue(date);
  if (text.length != 0) return text;
  char buf[40];
  snprintf(buf, sizeof(buf), "%02d.%02d.%04d %02d:%02d:%02d", date.day, date.month, date.year,
           Part(date.hour), Part(date.minute), Part(date.second));
  return BmStr::FromText(buf);
}

// '\' read as '/'.
BmStr WithSlashes(const BmStr& path) {
  BmStr copy = path;
  for (uint64_t i = 0; i < copy.length; ++i) {
    if (copy.data[i] == '\\') copy.data[i] = '/';
  }
  return copy;
}

// dir + "/" + name, one separator between them.
BmStr JoinPath(const BmStr& dir, string_view name) {
  BmStr out = dir;
  if (out.length != 0 && out.data[out.length - 1] != '/')
    out = StrConcat(out, BmStr::FromText("/"));
  BmStr tail;
  (void)tail.AssignBytes(name.data(), name.size());  // empty on failure
  return StrConcat(out, tail);
}

// A relative name with its "." and ".." segments resolved; false when a
// ".." would climb above the folder the name is relative to.
bool ResolveRelativeName(string_view name, BmStr* out) {
  BmStr joined;
  while (!name.empty()) {
    size_t slash = name.find('/');
    string_view segment = name.substr(0, slash);
    name = slash == string_view::npos ? string_view() : name.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (joined.length == 0) return false;
      uint64_t cut = joined.length;
      while (cut > 0 && joined.data[cut - 1] != '/') --cut;
      (void)joined.SetLength(cut == 0 ? 0 : cut - 1);  // shrinking cannot fail
      continue;
    }
    joined = JoinPath(joined, segment);
  }
  *out = std::move(joined);
  return true;
}

// The program's folder; empty when it cannot be read or memory runs out.
BmStr ProgramDirectory() {
  try {
    std::string dir = platform::GetProgramDirectory();
    return BmStr::FromText(dir.c_str());
  } catch (const std::bad_alloc&) {
    return BmStr();
  }
}

bool NeedsEscape(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

// A message is one line whatever its caller passed: an error text may carry a
// client's words, and a line break in it would start a line of the log's own
// shape. Line breaks and other control bytes are written as escapes ("\n",
// "\r", "\xNN"); tabs stay, they separate the fields of a line. Empty when
// the text needs no escapes (the usual case costs one scan).
std::string OneLineText(string_view text) {
  size_t extra = 0;
  for (unsigned char c : text) {
    if (NeedsEscape(c)) extra += (c == '\n' || c == '\r') ? 1 : 3;
  }
  std::string out;
  if (extra == 0) return out;
  out.reserve(text.size() + extra);
  for (unsigned char c : text) {
    if (!NeedsEscape(c)) {
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool LoggingStopped() {
  auto fn = GetRuntimeHooks().logging_stopped;
  return fn != nullptr && fn();
}

}  // namespace

void InstallLogHooks() {
  RuntimeHooks& hooks = GetRuntimeHooks();
  if (hooks.write_log_line == nullptr) {
    hooks.write_log_line = [](const char* log_name, const char* text, int level) {
      (void)WriteRegisteredLogLine(log_name, text, level);  // callers ignore lost lines
    };
  }
  if (hooks.append_log_file == nullptr) hooks.append_log_file = &AppendRegisteredLogFile;
  if (hooks.log_echoes_to_console == nullptr) hooks.log_echoes_to_console = &RegisteredLogEchoes;
}

int RegisterLog(const char* name, bool add, const LogParams& params) {
  InstallLogHooks();
  Registry& registry = GetRegistry();
  string_view key(name);
  // Everything that allocates strings happens before the lock is taken.
  std::shared_ptr<LogRecord> record;
  if (add) {
    record =
        std::shared_ptr<LogRecord>(new (std::nothrow) LogRecord, std::default_delete<LogRecord>());
    if (record == nullptr) return 5;
    record->name = BmStr::FromText(name);
    record->console_echo = params.console_echo;
    record->rotation = params.rotation;
    record->time_stamps = params.time_stamps;
    if (record->name.length != key.size() || !CopyStr(params.directory, &record->directory) ||
        !CopyStr(params.header, &record->header)) {
      return 5;
    }
    BmStr& header = record->header;
    if (header.length != 0 && header.data[header.length - 1] != '\n') {
      BmStr ended = StrConcat(header, BmStr::FromText("\r\n"));
      if (ended.length != header.length + 2) return 5;
      header = std::move(ended);
    }
  }
  std::unique_lock<std::shared_mutex> guard(registry.lock);
  tRegistering = true;
  int status = 0;
  auto it = registry.records.begin();
  while (it != registry.records.end() && View((*it)->name) != key) ++it;
  if (!add) {
    if (it != registry.records.end()) registry.records.erase(it);
  } else if (it != registry.records.end()) {
    *it = std::move(record);  // writers holding the old record finish with it
  } else {
    try {
      registry.records.push_back(std::move(record));
    } catch (const std::bad_alloc&) {
      status = 5;
    }
  }
  if (add && status == 0 && (key == "http" || key == "lds")) gHttpTraffic.store(true);
  tRegistering = false;
  return status;
}

LogRef FindLog(const char* name) {
  if (tRegistering || LoggingStopped()) return nullptr;
  Registry& registry = GetRegistry();
  string_view key(name);
  std::shared_lock<std::shared_mutex> guard(registry.lock);
  for (const LogRef& record : registry.records) {
    if (key.empty() ? record->console_echo : View(record->name) == key) return record;
  }
  return nullptr;
}

bool IsHttpTrafficLogged() { return gHttpTraffic.load(); }

int BuildLogLine(const LogRecord& record, DateTime now, const char* message, BmStr* line) {
  size_t text_length = strlen(message);
  size_t stamp = record.time_stamps ? 9 : 0;
  if (line->SetLength(stamp + text_length + 2) != 0) return 5;
  if (stamp != 0) {
    char buf[16];
    snprintf(buf, sizeof(buf), "%02d:%02d:%02d\t", Part(now.hour), Part(now.minute),
             Part(now.second));
    memcpy(line->data, buf, stamp);
  }
  memcpy(line->data + stamp, message, text_length);
  memcpy(line->data + stamp + text_length, "\r\n", 2);
  return 0;
}

DateTime LogClockDate() { return CurrentDate(); }

int WriteRegisteredLogLine(const char* log_name, const char* text, int level) {
  LogRef record = FindLog(log_name);
  if (record == nullptr) return 0;
  DateTime now = CurrentDate();
  std::string escaped;
  try {
    escaped = OneLineText(text);
  } catch (const std::bad_alloc&) {
    return 5;
  }
  if (!escaped.empty()) text = escaped.c_str();
  BmStr line;
  if (BuildLogLine(*record, now, text, &line) != 0) return 5;

  int status = GetRuntimeHooks().dotnet_write_log != nullptr
                   ? RouteLogToDotNet(*record, text, level)
                   : kDotNetLogNotTaken;
  if (status == kDotNetLogNotTaken) status = AppendLogFile(*record, line.data, line.length);

  if (record->console_echo && HostOutputMode.load() == 2) {
    BmStr echo = EchoTime(now);
    if (auto tenant = GetRuntimeHooks().current_tenant_id) {
      BmStr id = tenant();
      if (id.length != 0) {
        echo = StrConcat(echo, BmStr::FromText(" ["));
        echo = StrConcat(echo, id);
        echo = StrConcat(echo, BmStr::FromText("]"));
      }
    }
    echo = StrConcat(echo, BmStr::FromText("  "));
    echo = StrConcat(echo, BmStr::FromText(text));
    WriteConsoleMessage(echo.Text());  // the console adds the line end
  }
  return status;
}

void AppendRegisteredLogFile(const char* log_name, const char* bytes) {
  if (LogRef record = FindLog(log_name)) (void)AppendLogFile(*record, bytes, strlen(bytes));
}

bool RegisteredLogEchoes(const char* log_name) {
  LogRef record = FindLog(log_name);
  return record != nullptr && record->console_echo;
}

void WriteErrorsLog(const char* source, const char* message) {
  BmStr line = StrConcat(BmStr::FromText(source), BmStr::FromText("\t"));
  line = StrConcat(line, BmStr::FromText(message));
  WriteLogLine("errors", line.Text(), 255);
}

namespace {

int EnsureLogDirectory(const char* dir) {
  // The log folder lives where the log files do: the layered file access
  // when it is installed (not while memory is being reported exhausted).
  auto layered = GetRuntimeHooks().ensure_directory;
  if (layered != nullptr && !IsReportingOutOfMemory()) return layered(dir);
  return IsDiskDirectory(dir) ? 0 : MakeDirectoryPath(dir);
}

}  // namespace

int AppendLogFile(const LogRecord& record, const char* bytes, size_t n) {
  BmStr path = BuildLogFilePath(record, false);
  if (path.length == 0) return 12;
  // One append at a time in the process, so that the line that creates a
  // file writes its header before any other line lands in it. Re-entrant:
  // the out-of-memory report may log from inside an append.
  static std::recursive_mutex append_lock;
  std::lock_guard<std::recursive_mutex> guard(append_lock);
  // The out-of-memory report must not depend on the layers' streams.
  auto layered = GetRuntimeHooks().append_to_file;
  if (layered != nullptr && !IsReportingOutOfMemory()) {
    return layered(path.Text(), record.header, bytes, n);
  }
  return AppendPlainFile(path.Text(), record.header, bytes, n);
}

int RouteLogToDotNet(const LogRecord& record, const char* message, int level) {
  auto fn = GetRuntimeHooks().dotnet_write_log;
  if (fn == nullptr) return 3;
  BmStr file_name = BuildLogFilePath(record, true);
  return fn(record.name.Text(), file_name.Text(), message, level);
}

BmStr BuildLogFilePath(const LogRecord& record, bool name_only) {
  DateTime now = CurrentDate();
  char suffix[32] = "";
  if (record.rotation == kLogDaily) {
    snprintf(suffix, sizeof(suffix), "_%04d-%02d-%02d.log", now.year, now.month, now.day);
  } else if (record.rotation == kLogMonthly) {
    snprintf(suffix, sizeof(suffix), "_%04d-%02d.log", now.year, now.month);
  } else {
    snprintf(suffix, sizeof(suffix), ".log");
  }
  BmStr name = WithSlashes(StrConcat(record.name, BmStr::FromText(suffix)));
  if (name_only) return name;
  if (name.length != 0 && name.data[0] == '/') return name;  // an absolute name

  BmStr dir;
  if (record.directory.length != 0) {
    dir = WithSlashes(record.directory);
  } else {
    dir = GetLogDir();
    if (dir.length != 0 && EnsureLogDirectory(dir.Text()) != 0) return BmStr();
  }
  if (dir.length == 0) return BmStr();
  BmStr relative;
  if (!ResolveRelativeName(View(name), &relative) || relative.length == 0) return BmStr();
  return JoinPath(dir, View(relative));
}

BmStr GetLogDir() {
  Registry& registry = GetRegistry();
  BmStr logs_dir;
  BmStr data_dir;
  BmStr setting;
  {
    std::shared_lock<std::shared_mutex> guard(registry.lock);
    logs_dir = registry.logs_dir;
    data_dir = registry.data_dir;
    setting = registry.log_dir_setting;
  }
  if (logs_dir.length != 0) return logs_dir;
  if (data_dir.length != 0) return JoinPath(WithSlashes(data_dir), "Logs");
  BmStr base = ProgramDirectory();
  if (setting.length != 0) {
    setting = WithSlashes(setting);
    if (setting.data[0] == '/') return setting;
    return JoinPath(base, View(setting));
  }
  return JoinPath(base, "Logs");
}

void SetLogDirSources(const char* logs_dir, const char* data_dir) {
  BmStr logs = BmStr::FromText(logs_dir);
  BmStr data = BmStr::FromText(data_dir);
  Registry& registry = GetRegistry();
  std::unique_lock<std::shared_mutex> guard(registry.lock);
  registry.logs_dir = std::move(logs);
  registry.data_dir = std::move(data);
}

void SetLogDirSetting(const char* log_dir) {
  BmStr setting = BmStr::FromText(log_dir);
  Registry& registry = GetRegistry();
  std::unique_lock<std::shared_mutex> guard(registry.lock);
  registry.log_dir_setting = std::move(setting);
}

void ResetLogsForTest() {
  Registry& registry = GetRegistry();
  std::vector<LogRef> old;
  {
    std::unique_lock<std::shared_mutex> guard(registry.lock);
    old.swap(registry.records);
    registry.logs_dir.Free();
    registry.data_dir.Free();
    registry.log_dir_setting.Free();
  }
  gHttpTraffic.store(false);
}
