// SetDbStorageHook: binds (or rebinds) the store hook of a database whose
// hook is declared, then runs its Init, from a script of the Global
// environment. Registered by RegisterStoreHookScriptFunctions at start-up,
// after the script runtime exists.
//
// The full-text flag and Init run under one process-wide lock, so that two
// scripts rebinding the same hook do not interleave their Init runs; the
// binding itself runs outside it. A rebinding that races with hook calls
// on other threads is the caller's business.
#pragma once

#include "base/bm_str.h"

// *bound: true when bound and Init ran, and for a shared database in LDS
// client mode (nothing is bound there); false when the database's hook is
// not declared. Failures of obtaining the database, parsing the URL,
// binding and Init are the answer.
[[nodiscard]] int SetDbStorageHook(const BmStr& db_name, const BmStr& url_text, bool* bound);

// Binds SetDbStorageHook(database name, hook URL) in the Global
// environment: 21 in a restricted context, 16 with fewer than two
// arguments. 0 or 5.
[[nodiscard]] int RegisterStoreHookScriptFunctions();
