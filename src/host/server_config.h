// The server configuration at start-up: core logs, settings files, the
// application's identity and the process-wide switches.
//
// Runs once on the main thread before any other thread exists. The settings
// file is the one named by "-ini" (relative to the current folder), else
// Tarvo.ini in the base folder, read in header mode (reading ends at the
// first empty line after a setting); its path is recorded as
// "TARVO-INI-PATH"; then Tarvo1.ini of the base folder is added in file mode
// (a missing one is normal). The base folder is the program's folder, or
// "-designDir" (relative to the program's folder unless absolute).
#pragma once

#include "base/bm_str.h"
#include "host/command_line.h"

struct ServerIdentity {
  BmStr base_dir;
  BmStr app_id;    // "APP-ID", else "DAEMON-ID"; empty stops start-up
  BmStr app_name;  // "APP-NAME", else "DAEMON-NAME"
};

const ServerIdentity& GetServerIdentity();

// 0 to go on starting; otherwise the failing step's status, with the words
// in the thread's current error where a step raised them. A settings file
// that cannot be read or holds a malformed line raises a message naming the
// file (and the line).
[[nodiscard]] int InitServerConfig(const CommandLineArgs& args);

// Start-up steps of higher layers that the configuration runs; null ones
// are skipped. The program sets them before InitServerConfig.
struct ServerConfigHooks {
  // Runs after the settings files are read and before ReadGlobalSettings
  // (the HTTP client's settings and URL schemes); a failure stops start-up.
  int (*before_global_settings)() = nullptr;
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
