/*
 * Turns the global key/value settings into process-wide switches and fields of the current
 * application. ReadAppGlobalSettings drives the helpers in a fixed order: the settings copy, the
 * UI language, the directory limits, the switches, the UI texts and finally Notes. The first
 * non-zero status ends the run, and whatever was stored before it stays set.
 */
#include "app/app_global_settings.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "app/app_setting_values.h"
#include "app/current_application.h"
#include "app/global_switches.h"
#include "app/ui_texts.h"
#include "app/xm_application.h"
#include "base/bm_error_info.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "elements/element_settings.h"
#include "forms/form_settings.h"
#include "net/tcp_connect.h"
#include "platform/program_path.h"
#include "util/global_settings.h"
#include "util/temp_file_name.h"

// Start values until ReadAppGlobalSettings runs. DisableDataObjects, LdsLegacyProtocol and
// SimulateLdsDelay keep theirs when their keys are absent; the other switches here are overwritten
// on each run.
bool FtV2 = false;
bool SqlNoLock = true;
bool LdsHttps = false;
bool LdsLegacyProtocol = true;
bool DisableDataObjects = false;
bool FtWordForms = true;
bool QueryWholeWords = false;
bool LdsForceCompress = false;
uint64_t SimulateLdsDelay = 0;

namespace {

// How long the Notes API is given before it is loaded.
constexpr uint64_t kNotesLoadDelayMs = 3000;

bool On(const char* key, bool absent) { return IsSettingOn(GlobalSettings, key, absent); }

// A number setting of decimal digits. Absent or empty: 0 with *value
// untouched. Otherwise the digits up to the first other character are
// stored, and such a character answers 13 naming the key.
int ReadNumber(const char* key, uint64_t* value) {
  const char* text = GlobalSettings.GetValue(key);
  if (text == nullptr || *text == 0) return 0;
  uint64_t number = 0;
  const char* p = text;
  // For "30s" the loop stops at 's' with number 30; 30 is stored, and the call still returns 13
  // with "<key>: not a number: 30s".
  for (; *p >= '0' && *p <= '9'; ++p) number = number * 10 + static_cast<uint64_t>(*p - '0');
  *value = number;
  if (*p == 0) return 0;
  BmStr message = StrConcat(BmStr::FromText(key), BmStr::FromText(": not a number: "));
  if (BmErrorInfo* error = GetThreadError(13))
    error->message = StrConcatText(message.Text(), BmStr::FromText(text));
  return 13;
}

void ReadUiLanguage(XmApplication* app) {
  const char* text = GlobalSettings.GetValue("UI-LANGUAGE");
  // An empty value counts as absent, so the order is UI-LANGUAGE, then LANGUAGE, then "ru". The
  // two long names become codes; other text passes through unchanged.
  if (text == nullptr || *text == 0) text = GlobalSettings.GetValue("LANGUAGE");
  if (text == nullptr || *text == 0) text = "ru";
  if (std::strcmp(text, "english") == 0) text = "en";
  if (std::strcmp(text, "russian") == 0) text = "ru";
  app->uiLanguage.Set(BmStr::FromText(text));
}

int ReadRestrictedAccess(XmApplication* app) {
  if (!On("RESTRICTED-SYS-ACCESS", false)) return 0;
  // Set before the directories are added, so a failure below leaves the limit switched on. The
  // program and temporary directories are the two added here.
  app->restrictedFileAccess = true;
  if (int status = app->AddAllowedDir(BmStr::FromText(platform::GetProgramDirectory().c_str()))) {
    return status;
  }
  BmStr temp_dir;
  if (int status = GetTempDir(&temp_dir)) return status;
  return app->AddAllowedDir(temp_dir);
}

// "APPLICATION-MODULE" runs the application from its specification: the
// object model, protocol 2 of the remote data service and, by default, the
// hosted full text.
void ReadModelSwitches() {
  // The key's presence is enough, even with an empty value, and LDS-PROTOCOL is then not
  // consulted. Without it, an LDS-PROTOCOL other than "2" changes nothing.
  if (GlobalSettings.GetValue("APPLICATION-MODULE") != nullptr) {
    ObjectModel = true;
    LdsLegacyProtocol = false;
  } else if (const char* protocol = GlobalSettings.GetValue("LDS-PROTOCOL")) {
    if (std::strcmp(protocol, "2") == 0) LdsLegacyProtocol = false;
  }
  if (GlobalSettings.GetValue("DISABLE-DATA-OBJECTS") != nullptr) {
    DisableDataObjects = On("DISABLE-DATA-OBJECTS", false);
  }
  // Must follow the APPLICATION-MODULE test, because ObjectModel is the default when FT-V2 is not
  // set.
  FtV2 = On("FT-V2", ObjectModel);
}

int ReadNotes() {
  NotesHooks& notes = GetNotesHooks();
  const char* dir = GlobalSettings.GetValue("LOTUS-DIR");
  const char* id_file = GlobalSettings.GetValue("LOTUS-ID-FILE");
  const bool wants_dir = dir != nullptr && *dir != 0;
  const bool wants_id = id_file != nullptr && *id_file != 0;
  if (!wants_dir && !wants_id) return 0;
  // Reached when at least one of the two keys has a value, so an installation without Notes
  // settings starts without the hooks.
  if (notes.load_notes_api == nullptr) {
    return RaiseError("Lotus Notes access is not available (LOTUS-DIR, LOTUS-ID-FILE)");
  }
  if (wants_dir) {
    if (notes.wait_ms != nullptr) {
      notes.wait_ms(kNotesLoadDelayMs);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(kNotesLoadDelayMs));
    }
    if (int status = notes.load_notes_api(BmStr::FromText(dir))) return status;
    WriteLogLine("", StrConcatText("Lotus directory: ", BmStr::FromText(dir)).Text(), 255);
  }
  if (!wants_id) return 0;
  // With LOTUS-ID-FILE alone this is the call that loads the API, using the default search; after
  // LOTUS-DIR it relies on the hook loading once.
  if (int status = notes.load_notes_api(BmStr())) return status;  // loaded once
  const char* password = GlobalSettings.GetValue("LOTUS-PASSWORD");
  const int32_t notes_status =
      notes.switch_to_id_file(BmStr::FromText(id_file), BmStr::FromText(password ? password : ""));
  if (notes_status == 0) return 0;
  if (notes.raise_notes_error != nullptr) {
    const int inner = notes.raise_notes_error(notes_status);
    return RaiseErrorWithInner("Unable to switch to Lotus ID file:\r\n", inner);
  }
  return RaiseError("Unable to switch to Lotus ID file:\r\n");
}

}  // namespace

// The function-local static gives the process one table, built at the first call; callers set
// entries through the returned reference.
NotesHooks& GetNotesHooks() {
  static NotesHooks hooks;
  return hooks;
}

int ReadAppGlobalSettings() {
  XmApplication* app = GetCurrentApplication();
  if (int status = app->CopyGlobalSettings()) return status;
  ReadUiLanguage(app);

  SortIgnoreCase = On("SORT-IGNORE-CASE", true);
  if (int status = ReadRestrictedAccess(app)) return status;
  uint64_t sql_timeout = 0;  // the SQL layer reads the value itself at each connect
  // The number is dropped, but reading it here makes a malformed value stop the start-up with 13.
  if (int status = ReadNumber("SQL-COMMAND-TIMEOUT", &sql_timeout)) return status;
  SqlNoLock = On("SQL-NOLOCK", true);
  LdsHttps = On("LDS-HTTPS", false);
  ReadModelSwitches();
  FtWordForms = On("FT-WORD-FORMS", true);
  QueryWholeWords = On("QUERY-WHOLE-WORDS", false);
  LdsForceCompress = On("LDS-FORCE-COMPRESS", false);
  if (int status = ReadNumber("SIMULATE-LDS-DELAY", &SimulateLdsDelay)) return status;
  if (const char* version = GlobalSettings.GetValue("APP-VERSION")) {
    app->appVersion = BmStr::FromText(version);
  }
  if (const char* sub_name = GlobalSettings.GetValue("APP-SUB-NAME")) {
    app->appSubName = BmStr::FromText(sub_name);
  }
  if (int status = InitUiTexts()) return status;
  // Seeded with the current default, so an absent key writes the same value back.
  uint64_t conn_timeout = TcpDefaultConnTimeout;
  const int status = ReadNumber("TCP-CONN-TIMEOUT", &conn_timeout);
  // Stored before the status is checked: "20x" leaves 20 in effect and still returns 13.
  TcpDefaultConnTimeout = static_cast<uint32_t>(conn_timeout);
  if (status != 0) return status;
  return ReadNotes();
}
