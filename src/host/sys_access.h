// What a restricted application may reach: the allowed directories of file
// access and the allowed automation classes.
//
// The application object owns these limits; until it exists they are kept
// here, set at start-up from the settings (ReadSysAccessSettings) or by
// tests through the setters, before scripts run, and read afterwards
// without a lock.
#pragma once

#include "base/bm_str.h"

class NameValueList;

// "RESTRICTED-SYS-ACCESS": automation objects only from the allowed list.
void SetRestrictedSysAccess(bool on);
bool RestrictedSysAccess();
// One "ALLOW-OLE-OBJECT" entry (a ProgID or class id text).
void AddAllowedOleObject(const BmStr& name);
void ClearAllowedOleObjects();
// Under restricted access the name must equal an entry byte for byte (an
// empty list allows nothing); otherwise every name is allowed.
bool IsOleObjectAllowed(const BmStr& name);

// File access: when restricted, a path must lie in one of the allowed
// directories (or be one of them) after its "." and ".." segments are
// resolved; '\\' counts as '/'.
void SetRestrictedFileAccess(bool on);
void AddAllowedDirectory(const BmStr& path);
void ClearAllowedDirectories();
// 21 when file access is restricted and the path lies under none of the
// allowed directories; 0 otherwise. With SysAccessHooks::check_path_allowed
// set, the answer is the hook's (the calling thread's application keeps
// its own limits).
[[nodiscard]] int CheckPathAllowed(const BmStr& path);

// Set by the application layer at start-up, before scripts run.
struct SysAccessHooks {
  int (*check_path_allowed)(const BmStr& path) = nullptr;
};
SysAccessHooks& GetSysAccessHooks();

// Reads "RESTRICTED-SYS-ACCESS" (on for an empty value, "1" or "true") and
// every "ALLOW-OLE-OBJECT" line, in order (the name written exactly so; the
// list is replaced). Restricted access also restricts file access to the
// program's folder (which is also the data folder) and the temporary folder
// (GetTempDir). 0, or the status of GetTempDir.
[[nodiscard]] int ReadSysAccessSettings(const NameValueList& settings, const BmStr& program_dir);
