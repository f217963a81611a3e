// The application's part of the global settings, run at the end of the
// configuration start-up (ServerConfigHooks::after_global_settings) on the
// main thread before other threads exist. The folders below read their own
// keys (host: code page, time zone, logs, system access; net: the HTTP and
// TLS switches; forms, elements and the script library at the runtime's
// start); this reader fills the current (global) application and the
// process switches of the application layer (global_switches.h).
#pragma once

#include <cstdint>

#include "base/bm_str.h"

// Lotus Notes access, set by the Notes layer when it is present. Unset:
// "LOTUS-DIR" and "LOTUS-ID-FILE" fail with a raised error.
struct NotesHooks {
  // LoadNotesApi: loads the Notes C API once from dir (empty: the default
  // search).
  int (*load_notes_api)(const BmStr& dir) = nullptr;
  // SECKFMSwitchToIDFile: the Notes status (0 success).
  int32_t (*switch_to_id_file)(const BmStr& id_file, const BmStr& password) = nullptr;
  // RaiseNotesError: raises "Lotus error <n>" with the Notes text; 8.
  int (*raise_notes_error)(int32_t notes_status) = nullptr;
  // The pause before the API is loaded (3000 ms). Unset: a real sleep.
  void (*wait_ms)(uint64_t ms) = nullptr;
};
NotesHooks& GetNotesHooks();

// The steps of the global settings that belong to the application: its
// settings list and folders, its UI language, "RESTRICTED-SYS-ACCESS" as
// its file limit, the key-table switches no lower folder reads, the
// version texts and Lotus Notes. 0, 13 for a malformed number
// ("SQL-COMMAND-TIMEOUT", "SIMULATE-LDS-DELAY", "TCP-CONN-TIMEOUT"), or the
// failing step's status.
[[nodiscard]] int ReadAppGlobalSettings();
