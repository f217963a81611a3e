#include "host/server_config.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/bm_alloc.h"
#include "base/bm_error_info.h"
#include "base/bm_object.h"
#include "base/char_tables.h"
#include "base/charset.h"
#include "base/local_time.h"
#include "base/log_registry.h"
#include "base/number_text.h"
#include "base/raise_error.h"
#include "base/status_code.h"
#include "base/t_file.h"
#include "base/wide_lower_case_map.h"
#include "host/bm_thread.h"
#include "host/sys_access.h"
#include "host/system_text.h"
#include "host/xdb_settings.h"
#include "platform/file_system.h"
#include "platform/program_path.h"
#include "util/bm_url.h"
#include "util/directory_tree.h"
#include "util/file_access.h"
#include "util/file_url_scheme.h"
#include "util/global_settings.h"
#include "util/lower_case_map_file.h"
#include "util/text_scrambler.h"
#include "util/url_mapping.h"
#include "util/url_scheme_table.h"
#include "util/xml_writer.h"

namespace {

ServerIdentity gIdentity;

// Only a regular file is read as settings, and that is decided before it is
// opened: a named pipe would hold start-up (and the stop signal) until a
// writer came, a device such as /dev/zero never ends. A path the disk does
// not know is left to the layered read, which reports it. The reason is
// raised alone; RaiseSettingsFileError puts the file's name before it.
int CheckSettingsFileKind(const BmStr& path) {
  platform::FileStatus st;
  if (path.IsEmpty() || platform::GetFileStatus(ProcessPathToSystem(path.Text()), &st) != 0) {
    return 0;
  }
  if (st.is_directory) return RaiseError("is a folder, not a file");
  if (!st.is_regular) return RaiseError("is not a regular file (a device, pipe or socket)");
  return 0;
}

// The "FilePath" parameter of the current error of a status; empty without.
BmStr FailedFilePath(int status) {
  BmErrorInfo* error = CurrentErrorFor(status);
  BmStr path;
  if (error == nullptr || error->params == nullptr ||
      GetPropertyStrByName(error->params, "FilePath", &path) != 0) {
    path.Free();
  }
  return path;
}

// A "LOG-DIR" that cannot take files would lose every log line without a
// word (in "/u" mode all host messages go there): start-up stops instead,
// naming the folder. Missing folders are made, as the logs would make them.
int CheckLogDirSetting() {
  const char* setting = GlobalSettings.GetValue("LOG-DIR");
  if (setting == nullptr || *setting == 0) return 0;
  const BmStr dir = GetLogDir();
  auto refuse = [&dir](const BmStr& reason) {
    BmStr message = StrConcatText("Log folder ", dir);
    message = StrConcat(message, BmStr::FromText(" (LOG-DIR) cannot be used: "));
    return RaiseError(StrConcat(message, reason).Text());
  };
  if (IsDirectoryPath(dir.Text())) {
    // Writable is what matters, whatever the mode bits say (root, ACLs,
    // read-only mounts): a probe file is made and removed.
    char name[64];
    snprintf(name, sizeof(name), "/.tarvo-write-probe-%d", static_cast<int>(getpid()));
    const BmStr probe = StrConcat(dir, BmStr::FromText(name));
    TFile* stream = nullptr;
    int status =
        OpenFileStream(probe, &stream, kFileModeReadWrite, kFileCreate | kFileOpenExisting);
    if (status == 0) {
      (void)stream->Close();           // nothing was written
      (void)RemoveFile(probe.Text());  // a leftover probe is harmless
      return 0;
    }
    return refuse(StrConcat(BmStr::FromText("it cannot be written: "), GetFailureUserText(status)));
  }
  if (PathExists(dir.Text())) return refuse(BmStr::FromText("it is a file, not a folder"));
  const int status = MakeDirectoryChain(dir);
  if (status == 0) return 0;
  if (status == 9) {
    return refuse(StrConcat(BmStr::FromText("a file is in the way: "), FailedFilePath(9)));
  }
  return refuse(GetFailureUserText(status));
}

// At least one decimal digit and nothing else.
bool IsDecimalNumber(const char* text) {
  if (*text == 0) return false;
  for (const char* p = text; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

// The repeatable settings are matched by their exact name, every line in
// file order.
template <typename Fn>
int ForEachSettingNamed(const char* name, Fn fn) {
  for (const NameValuePair* pair : GlobalSettings.pairs) {
    if (strcmp(pair->name.Text(), name) != 0) continue;
    if (int status = fn(pair->value.Text())) return status;
  }
  return 0;
}

// "MAP-URL: <prefix> <replacement>"; relative URLs resolve against the
// program's folder.
int ReadUrlMappings(const BmStr& program_dir) {
  const BmUrl base = FilePathToFileUrl(StrConcat(program_dir, BmStr::FromText("/")).Text());
  return ForEachSettingNamed("MAP-URL", [&](const char* value) {
    int status = AddUrlMappingSetting(value, base);
    if (status == 0 || status == 5 || status == 8) return status;
    return RaiseError(StrConcatText("Invalid MAP-URL setting: ", BmStr::FromText(value)).Text());
  });
}

// The switches of the host and the folders below it.
int ReadProcessSwitches() {
  const BmStr program_dir = BmStr::FromText(platform::GetProgramDirectory().c_str());
  ForceDecimal = IsXmlSwitchOn(GlobalSettings.GetValue("FORCE-DECIMAL"));
  XmlLegacyTimeZone = IsXmlSwitchOn(GlobalSettings.GetValue("XML-LEGACY-TIME-ZONE"));
  if (int status = ReadSysAccessSettings(GlobalSettings, program_dir)) return status;

  ClearWatchedThreadPatterns();
  bool watching = false;
  (void)ForEachSettingNamed("LOG-THREAD-ACTIVITY", [&](const char* pattern) {
    AddWatchedThreadPattern(pattern);
    watching = true;
    return 0;
  });
  // No console echo, daily files, time stamps, no header: the defaults.
  if (watching) (void)RegisterLog("thread-activity", true, LogParams());
  // A number of milliseconds; the web server compares request times to it.
  const char* trace = GlobalSettings.GetValue("MIN-DEBUG-TRANS-DURATION");
  ThreadActivityHistoryOn.store(trace != nullptr && IsDecimalNumber(trace));

  // Absent or empty keeps the built-in secret, so stored texts stay readable.
  SetScrambleSecret(GlobalSettings.GetValue("SCRAMBLE-SECRET"));
  return ReadUrlMappings(program_dir);
}

}  // namespace

const ServerIdentity& GetServerIdentity() { return gIdentity; }
ServerIdentity& EditServerIdentity() { return gIdentity; }

ServerConfigHooks& GetServerConfigHooks() {
  static ServerConfigHooks hooks;
  return hooks;
}

int RaiseSettingsFileError(const BmStr& path, int status, uint64_t bad_line) {
  char line[64] = "";
  if (status == 13) snprintf(line, sizeof(line), ", line %" PRIu64, bad_line + 1);
  BmStr message = StrConcatText("Settings file ", path);
  message = StrConcat(message, BmStr::FromText(line));
  message = StrConcat(
      message, BmStr::FromText(status == 13 ? ": a setting needs a ':' (name: value)" : ": "));
  if (status != 13) {
    // A raised failure (a device, an unreadable folder) says what went wrong.
    message = StrConcat(message, status == 8 ? GetFailureUserText(8) : GetStatusText(status));
  }
  return RaiseError(message.Text());
}

int LoadSettingsFileOfKind(const BmStr& path, bool file_mode, bool keep, uint64_t* bad_line) {
  if (int status = CheckSettingsFileKind(path)) return status;
  return GlobalSettings.LoadFile(path.Text(), file_mode, keep, bad_line);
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
    int status = LoadLowerCaseMappingFile();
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
    // A zone that cannot be read would put every date off by hours: start-up
    // stops (13) with the value named.
    if (SetTimeZoneSetting(zone) != 0) {
      BmStr text =
          StrConcatText("Invalid TIME-ZONE, not a whole number of hours: ", BmStr::FromText(zone));
      if (BmErrorInfo* error = GetThreadError(13)) error->message = text;
      return 13;
    }
  }
  const char* log_dir = GlobalSettings.GetValue("LOG-DIR");
  SetLogDirSetting(log_dir != nullptr ? log_dir : "");
  if (int status = CheckLogDirSetting()) return status;
  ReadXdbCacheSettings();
  if (int status = ReadProcessSwitches()) return status;
  if (auto after = GetServerConfigHooks().after_global_settings) return after();
  return 0;
}
