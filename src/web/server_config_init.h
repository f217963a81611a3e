// The configuration before start: what the process reads before its host
// chooses the run mode.
//
// InitServerConfig runs once, first, on the main thread (the process entry
// reaches it through ServerHooks::init_server_config, which InstallWebServer
// sets): the emergency memory reserve, the core logs "tarvo", "errors" and
// "critical-error", the base folder (the program's folder, or "-designDir"
// joined to it), the settings list and the application's identity, the
// seed of the main thread's generator, the "file" scheme, the HTTP client's
// settings, the global switches and the "actions" log.
//
// The settings list comes from "-ini" (relative to the current folder), else
// from Tarvo.ini of the base folder, both read in header mode; its path is
// stored as "TARVO-INI-PATH"; then Tarvo1.ini of the base folder is
// appended in file mode, so the first file wins a lookup and a missing
// second file is normal. In the invocation mode (an invocation id and URL,
// from the environment variables "inv_id" and "inv_url" or the options
// "-inv_id" and "-inv_url") the process gets a console, the script
// environments and the hosted core start, the three values (with "inv_mode"
// "regular" when none was given) are handed on through the environment, and
// the settings file is the one the hosted core's
// "Kavro.Core.StaticPrime.GetHttpIniPath" names, read in file mode.
#pragma once

#include "host/command_line.h"

// 0 when the process may go on starting; otherwise the failing step's
// status with its words in the thread's current error. A default settings
// file that is missing writes "Tarvo.ini not found." to the main log; a
// settings file that cannot be read or holds a malformed line raises a
// message naming the file (and the line).
[[nodiscard]] int InitServerConfig(const CommandLineArgs& args);
