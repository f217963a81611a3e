// The texts of system error codes, for messages and logs.
//
// Two numberings reach the host. Windows-style codes (and the automation
// result codes that wrap them as 0x8007xxxx) come from the stand-ins of
// Windows services and from StatusFromWin32Error; GetSystemErrorText knows
// the ones those layers raise and is what InstallHostHooks sets as the
// runtime's system_error_text. errno values of this platform's own calls
// have GetErrnoText. No allocation beyond the answer; any thread.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

// The text of a Windows-style code (module is accepted for the hook's
// shape; no module here has message tables of its own). An unknown code
// gives "System error <code>".
BmStr GetSystemErrorText(int64_t code, void* module = nullptr);

// The C library's text of an errno value; "System error <n>" for a value
// without one.
BmStr GetErrnoText(int64_t error_number);
