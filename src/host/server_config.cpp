#include "host/server_config.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/bm_alloc.h"
#include "base/bm_error_info.h"
#include "base/char_tables.h"
#include "base/charset.h"
#include "base/local_time.h"
#include "base/log_registry.h"
#include "base/number_text.h"
#include "base/raise_error.h"
#include "base/status_code.h"
#include "base/wide_lower_case_map.h"
#include "platform/program_path.h"
#include "util/global_settings.h"

namespace {

ServerIdentity gIdentity;

bool IsAbsolutePath(const BmStr& path) {
  return path.length != 0 && (path.data[0] == '/' || path.data[0] == '\\');
}

// dir and name with one '/' between them; name alone when it is absolute.
BmStr JoinPath(const BmStr& dir, const BmStr& name) {
  if (IsAbsolutePath(name) || dir.IsEmpty()) return name;
  BmStr out = dir;
  char last = dir.data[dir.length - 1];
  if (last != '/' && last != '\\') out = StrConcat(out, BmStr::FromText("/"));
  return StrConcat(out, name);
}

BmStr ArgValue(const CommandLineArgs& args, const char* name) {
  const CommandLineArg* arg = args.Find(name);
  return arg != nullptr ? arg->value : BmStr();
}

// The value of the first of the keys that is set and not empty.
BmStr SettingOf(const char* key, const char* fallback_key) {
  const char* value = GlobalSettings.GetValue(key);
  if (value == nullptr || *value == 0) value = GlobalSettings.GetValue(fallback_key);
  return BmStr::FromText(value != nullptr ? value : "");
}

void RegisterCoreLogs() {
  LogParams echo;
  echo.console_echo = true;
  LogParams quiet;
  // Registration fails only when memory runs out; start-up then fails later.
  (void)RegisterLog("tarvo", true, echo);
  (void)RegisterLog("errors", true, echo);
  (void)RegisterLog("critical-error", true, quiet);
}

// Raises a message naming the settings file (and the line) of a failure.
int RaiseSettingsFileError(const BmStr& path, int status, uint64_t bad_line) {
  char line[64] = "";
  if (status == 13) snprintf(line, sizeof(line), ", line %" PRIu64, bad_line + 1);
  BmStr message = StrConcatText("Settings file ", path);
  message = StrConcat(message, BmStr::FromText(line));
  message = StrConcat(
      message, BmStr::FromText(status == 13 ? ": a setting needs a ':' (name: value)" : ": "));
  if (status != 13) message = StrConcat(message, GetStatusText(status));
  return RaiseError(message.Text());
}

bool IsSwitchOn(const char* value) {
  return value != nullptr && (*value == 0 || strcmp(value, "1") == 0 || strcmp(value, "true") == 0);
}

}  // namespace

const ServerIdentity& GetServerIdentity() { return gIdentity; }

int InitServerConfig(const CommandLineArgs& args) {
  AllocateEmergencyReserve();
  RegisterErrorInfoMembers();
  RegisterCoreLogs();

  std::string program_dir = platform::GetProgramDirectory();
  BmStr app_dir = BmStr::FromText(program_dir.c_str());
  gIdentity.base_dir = app_dir;
  if (args.Find("-designDir") != nullptr) {
    gIdentity.base_dir = JoinPath(app_dir, ArgValue(args, "-designDir"));
  }

  BmStr path;
  uint64_t bad_line = 0;
  int status;
  if (args.Find("-ini") != nullptr) {
    path = ArgValue(args, "-ini");
    status = GlobalSettings.LoadFile(path.Text(), false, false, &bad_line);
  } else {
    path = gIdentity.base_dir.IsEmpty()
               ? BmStr()
               : JoinPath(gIdentity.base_dir, BmStr::FromText("Tarvo.ini"));
    status = GlobalSettings.LoadFile(path.Text(), false, false, &bad_line);
    if (status != 0 && status != 13) WriteLogLine("tarvo", "Tarvo.ini not found.", 255);
  }
  if (status != 0) return RaiseSettingsFileError(path, status, bad_line);

  NameValuePair* ini_path = GlobalSettings.Obtain("TARVO-INI-PATH");
  if (ini_path == nullptr) return 5;
  ini_path->value = path;
  // The log folder may be set there; later lines of this start-up go to it.
  SetLogDirSetting(
      GlobalSettings.GetValue("LOG-DIR") != nullptr ? GlobalSettings.GetValue("LOG-DIR") : "");

  BmStr second = JoinPath(gIdentity.base_dir, BmStr::FromText("Tarvo1.ini"));
  status = GlobalSettings.LoadFile(second.Text(), true, true, &bad_line);
  if (status == 13) {
    // Tolerated as a missing file is, but not silently.
    char message[64];
    snprintf(message, sizeof(message), ", line %" PRIu64 ": invalid setting; the rest is ignored",
             bad_line + 1);
    BmStr text = StrConcat(StrConcatText("Settings file ", second), BmStr::FromText(message));
    WriteLogLine("tarvo", text.Text(), 255);
  }

  gIdentity.app_id = SettingOf("APP-ID", "DAEMON-ID");
  gIdentity.app_name = SettingOf("APP-NAME", "DAEMON-NAME");

  if ((status = ReadGlobalSettings()) != 0) return status;

  if (IsSwitchOn(GlobalSettings.GetValue("LOG-ACTIONS"))) (void)RegisterLog("actions", true, {});
  return 0;
}

int ReadGlobalSettings() {
  SelectCharacterTablesForLanguage(GlobalSettings.GetValue("LANGUAGE"));
  if (const char* charset = GlobalSettings.GetValue("CHARSET")) {
    uint64_t code_page;
    if (int status = BmStr::GetCodePage(charset, &code_page)) return status;
    ProcessCharsetName = BmStr::FromText(charset);
    SetProcessCodePage(code_page);
  }
  if (Utf8Mode) {
    int status = LoadLowerCaseMapping();
    if (status != 0 && status != 8) {
      BmStr message = StrConcatText("Cannot load ", BmStr::FromText(kWideLowerCaseMapFile));
      message = StrConcat(message, BmStr::FromText(": "));
      message = StrConcat(message, GetStatusText(status));
      return RaiseError(message.Text());
    }
    if (status != 0) return status;
  }
  if (const char* charset = GlobalSettings.GetValue("DEFAULT-TEXT-FILE-CHARSET")) {
    uint64_t code_page;
    if (int status = BmStr::GetCodePage(charset, &code_page)) return status;
    DefaultTextFileCodePage = code_page;
  }
  if (const char* precision = GlobalSettings.GetValue("REAL-PRECISION")) {
    SetRealPrecisionSetting(precision);
  }
  if (const char* zone = GlobalSettings.GetValue("TIME-ZONE")) {
    if (SetTimeZoneSetting(zone) != 0) {
      BmStr text =
          StrConcatText("TIME-ZONE ignored, not a whole number of hours: ", BmStr::FromText(zone));
      WriteLogLine("tarvo", text.Text(), 255);
    }
  }
  const char* log_dir = GlobalSettings.GetValue("LOG-DIR");
  SetLogDirSetting(log_dir != nullptr ? log_dir : "");
  return 0;
}
