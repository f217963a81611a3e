// What the server's configuration before start leaves for every folder:
// the application's identity, the reading of a settings file and the
// process-wide switches of the settings list.
//
// The configuration itself (InitServerConfig, the web server's) runs once
// on the main thread before any other thread exists; it fills the identity
// through EditServerIdentity and reads the files with
// LoadSettingsFileOfKind.
#pragma once

#include "base/bm_str.h"
#include "host/command_line.h"

struct ServerIdentity {
  BmStr base_dir;
  BmStr app_id;    // "APP-ID", else "DAEMON-ID"; empty stops start-up
  BmStr app_name;  // "APP-NAME", else "DAEMON-NAME"
};

const ServerIdentity& GetServerIdentity();
// Written only by the configuration before start (and tests).
ServerIdentity& EditServerIdentity();

// Reads a settings file into GlobalSettings (NameValueList::LoadFile:
// header mode ends at the first empty line after a setting, file mode skips
// one blank after the colon; keep appends). Only a regular file is read: a
// folder, pipe or device is refused before it is opened, raised as its
// reason. bad_line receives the index of a line without a colon (13).
[[nodiscard]] int LoadSettingsFileOfKind(const BmStr& path, bool file_mode, bool keep,
                                         uint64_t* bad_line);
// Raises a message naming the settings file (and the line for 13) over the
// reason already raised; answers the raised error's status (8).
[[nodiscard]] int RaiseSettingsFileError(const BmStr& path, int status, uint64_t bad_line);

// The application's part of the global settings, which the program sets
// before the configuration runs.
struct ServerConfigHooks {
  // Runs last in ReadGlobalSettings: the application's part of the global
  // settings (its switches, language and folders); a failure stops
  // start-up.
  int (*after_global_settings)() = nullptr;
};
ServerConfigHooks& GetServerConfigHooks();

// Applies the settings list to the process-wide switches: "LANGUAGE"
// (character tables), "CHARSET" (process code page; an unknown name stops
// with "Unknown charset: "), the wide lower-case map in UTF-8 mode,
// "DEFAULT-TEXT-FILE-CHARSET", "REAL-PRECISION", "TIME-ZONE", "LOG-DIR",
// "FORCE-DECIMAL" and "XML-LEGACY-TIME-ZONE" (on for an empty value, "1" or
// "true"), "RESTRICTED-SYS-ACCESS" with the "ALLOW-OLE-OBJECT" lines,
// "LOG-THREAD-ACTIVITY" (every line a watched pattern; the log
// "thread-activity" is registered), "MIN-DEBUG-TRANS-DURATION" (a number:
// threads keep an activity history), "SCRAMBLE-SECRET" (absent or empty
// keeps the built-in secret), "XDB-MAX-CACHED-DATA-BLOCKS" and
// "XDB-MAX-CACHED-INDEX-BLOCKS" (logged) and every "MAP-URL" (relative URLs against the
// program's folder; a malformed one stops start-up). The repeatable keys
// match their exact name. Once per process: URL mappings only accumulate.
// The script engine's switches are applied by the script runtime's start.
[[nodiscard]] int ReadGlobalSettings();
