// Checks on database URLs ("x-app", "x-local", "x-db-obj"): whether the
// remote data server serves a URL, and whether a caller may read design
// data from it, store data at it or use it at all.
//
// Scheme and host names compare exactly, with case. The databases "app",
// "app_ui" and "qarso_web" count as design databases whatever their
// settings. Every refusal raises its message (the database name appended
// as is) and returns 8. No check creates a database; only UrlIsRemote
// creates a settings record for a host that has none.
//
// InstallStorageHooks (storage_hooks.h) makes CheckUrlDesignDb the form
// reader's check_design_db, so forms' CheckDesignDb and CheckElemSource
// ("Element is not allowed from this source" with this check's failure as
// the inner error) run these rules.
#pragma once

#include "util/bm_url.h"

// In LDS client mode, a database URL of a shared database. The documents
// folder's IsRemoteUrl answers through it (storage_hooks.h).
bool UrlIsRemote(const BmUrl& url);
// "x-app" or "x-local" of a design database; else "Invalid url scheme" or
// "Database does not belong to the application design: <host>".
[[nodiscard]] int CheckUrlDesignDb(const BmUrl& url);
// "x-local" or "x-db-obj" of a data (or shared) database; else "Invalid
// url scheme" or "Database does not allow storing data: <host>".
[[nodiscard]] int CheckDbAllowsStoring(const BmUrl& url);
// A database URL of a design or data database; else "Invalid url scheme"
// or "Database is not allowed: <host>".
[[nodiscard]] int CheckDbAllowed(const BmUrl& url);
