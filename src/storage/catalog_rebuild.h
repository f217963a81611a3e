// Rebuilding catalogs: a pass over a database feeds every object document
// of its "objects" folder (or, with a store hook, every object the hook
// lists) through the record building in rebuild-only mode, so exactly the
// catalogs flagged for rebuild are filled, then tells every catalog that
// the pass is over and clears the flags.
//
// The catalog-list lock is held only while the list is scanned; documents
// are opened and built without it. A pass that a shutdown stopped still
// ends the catalogs' rebuild but keeps their flags, so the next pass
// completes them.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "util/bm_url.h"

class XmDb;

// XmDb::RebuildCatalogs (xm_db.h): 3 with the object model on; 0
// otherwise (or the hook walk's failure).
// Walks a folder recursively; 2 when a stop was requested.
[[nodiscard]] int RebuildCatalogsFromDir(XmDb* db, const BmStr& folder, const BmUrl& base);

// One object document of a pass: opened (with the read cache), its
// records built in rebuild-only mode, the id reported as a progress step
// (decimal up to 32 bits, else 16 hex digits). An open failure is written
// to the "tarvo" log when log_open_failure is set, else skipped silently.
void RebuildObjectAtUrl(const BmUrl& url, int64_t id, bool log_open_failure);

// The pass of a database with a bound store hook: RebuildAllCatalogsStart
// (name, a, b), then every object of the GetAllObjects walker ("GetNext",
// "GetId") opened by its old-style URL and traced in the "rctg" log (with
// a memory line when that log exists), then RebuildAllCatalogsFinish(name).
// *started is set with the first object (the progress start). A failing
// start, walker or id call is the answer.
[[nodiscard]] int RebuildCatalogsThroughHook(XmDb* db, uint64_t a, uint64_t b, bool* started);

// The progress of long tasks, installed by the server's main routine; each
// entry may be absent.
struct TaskProgressHooks {
  void (*start)(const BmStr& title) = nullptr;
  void (*message)(const BmStr& text) = nullptr;
  void (*finish)() = nullptr;
};

TaskProgressHooks& GetTaskProgressHooks();

// What tests put in place of a rebuild's partners: the store hook's walk
// (default: RebuildCatalogsThroughHook) and whether the calling thread must
// stop (default: IsStopRequested).
struct CatalogRebuildHooks {
  int (*rebuild_through_hook)(XmDb* db, uint64_t a, uint64_t b, bool* started) = nullptr;
  bool (*stop_requested)() = nullptr;
};

CatalogRebuildHooks& GetCatalogRebuildHooks();
// The hook's answer, else IsStopRequested.
bool RebuildStopRequested();
