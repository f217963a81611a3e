// Temporary files and directories that a later run of the server deletes.
//
// Each item is a subkey of HKEY_CURRENT_USER
// "SOFTWARE\Kavro\SessionItemsToDelete" named by a decimal number from 1 to
// 10000, holding "ItemPath" (the path as given), "SessionID" (the decimal
// session number of the registering process), and "OwnerPID" and
// "OwnerStart" (its process id and start time, which name that process
// for as long as it runs). The session number is drawn once per process
// (a forked child draws its own), from 1 to 100000.
//
// A sweep deletes the items of every other session, except those whose
// owning process still runs: two daemons of one user never delete each
// other's items. A new item always takes a number that no item holds, and
// its key appears with all its values at once.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

// Sweeps the items of earlier runs, then records path. Only the failure to
// record the item is returned (with the registry layer's error).
[[nodiscard]] int RegisterSessionTempItem(const BmStr& path);

// Deletes every recorded item (file or directory tree, then its key) that
// belongs neither to session_number nor to a running process. Failures are
// ignored.
void DeleteExpiredSessionItems(uint32_t session_number);

// This process's session number, drawn on the first call.
uint32_t GetSessionNumber();
