// The application's restriction of file access, as script classes ask for
// it before they touch a path that a script names.
//
// The application object installs its check at start-up, before scripts
// run; until then every path is allowed (a process without an application
// restricts nothing).
#pragma once

#include "base/bm_str.h"

// 21 when file access is restricted and path lies under none of the
// allowed folders; 0 otherwise.
using CheckPathAllowedFn = int (*)(const BmStr& path);

// Installs the check; null removes it.
void SetCheckPathAllowed(CheckPathAllowedFn check);

// The installed check's answer, or 0 without one.
[[nodiscard]] int CheckPathAllowed(const BmStr& path);
