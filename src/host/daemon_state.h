// The small per-daemon state that one daemon writes and other processes
// read: string values under "Software\Kavro\Daemons\<daemon name>\State".
// The server writes "CurTask" and "CurMsg" there while it works.
#pragma once

#include "base/bm_str.h"

// The value from HKEY_LOCAL_MACHINE, else its 32-bit view, else
// HKEY_CURRENT_USER; empty when none has a non-empty text. Never fails.
BmStr GetDaemonStateParam(const BmStr& daemon_name, const BmStr& value_name);

// Writes the value under HKEY_LOCAL_MACHINE, creating the key; the
// registry layer's status and error on failure.
[[nodiscard]] int SetDaemonStateParam(const BmStr& daemon_name, const BmStr& value_name,
                                      const BmStr& value);
