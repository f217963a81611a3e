/*
 * Refills flagged catalogs by opening the database's object documents one after another and
 * passing each to the catalog update. XmDb::RebuildCatalogs chooses between the store hook's walk
 * and a recursive walk of the objects folder. Both the walk and the progress reports go through
 * replaceable hooks. The flags are read at the start and cleared at the end, after the catalogs
 * have been told that the pass is over.
 */
#include "storage/catalog_rebuild.h"

#include <mutex>
#include <shared_mutex>

#include "base/number_text.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "base/ui_text.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "forms/form_settings.h"
#include "host/bm_thread.h"
#include "platform/tick_clock.h"
#include "storage/catalog_update.h"
#include "storage/object_doc_url.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"
#include "util/dir_enumeration.h"
#include "util/file_access.h"
#include "util/url_scheme_table.h"

bool RebuildStopRequested() {
  auto* fn = GetCatalogRebuildHooks().stop_requested;
  return fn != nullptr ? fn() : IsStopRequested();
}

namespace {

bool AnyFlagged(XmDb* db) {
  std::shared_lock<std::shared_mutex> guard(db->catalogListLock);
  for (uint64_t i = 0; i < db->catalogs.Count(); ++i) {
    if (db->catalogs.At(i)->needsRebuild) return true;
  }
  return false;
}

// Ends the rebuild on every listed catalog, flagged or not; clear_flags decides only whether the
// flags go.
void EndRebuildAll(XmDb* db, bool clear_flags) {
  std::shared_lock<std::shared_mutex> guard(db->catalogListLock);
  for (uint64_t i = 0; i < db->catalogs.Count(); ++i) {
    XmCatalog* catalog = db->catalogs.At(i);
    (void)catalog->EndRebuild();  // a flush failure is the catalog's to report
    if (clear_flags) catalog->needsRebuild = false;
  }
}

// Decimal up to 32 bits, else the 16 hex digits.
BmStr ProgressId(int64_t id) {
  const uint64_t value = static_cast<uint64_t>(id);
  // 4294967295 is still decimal, while 4294967296 becomes hex. A negative id turns into a large
  // unsigned value and is shown in hex too.
  return value <= 0xFFFFFFFFu ? UIntToStr(value) : FormatHex64(value);
}

int RebuildFromFile(const BmStr& path, const BmUrl& base) {
  BmUrl url;
  if (int status = FilePathToUrlByScheme(path.Text(), base.scheme.Text(), &url)) return status;
  int64_t id = 0;
  // A file whose URL yields no object id is passed over with 0, so stray files do not end the
  // walk.
  if (ReadOldStyleObjectDocId(url, &id) != 0) return 0;
  RebuildObjectAtUrl(url, id, true);
  return 0;
}

}  // namespace

void RebuildObjectAtUrl(const BmUrl& url, int64_t id, bool log_open_failure) {
  DocOpenParams params;
  params.cachedRead = 1;
  DocLoadOptions options;
  XmDoc* doc = nullptr;
  if (int status = FetchDoc(url, nullptr, params, options, &doc)) {
    if (log_open_failure) {
      BmStr line = StrConcat(StrConcatText("Unable to open document ", url.ToText()),
                             StrConcatText(" : ", FailureTextOf(status)));
      WriteLogLine("tarvo", line.Text(), 0);
    }
    return;
  }
  (void)UpdateDocCatalogs(doc, true);  // failures are logged there
  if (auto* message = GetTaskProgressHooks().message) message(ProgressId(id));
  // A document that is not listed has only the reference from this fetch, which is dropped here. A
  // listed one is left alone.
  if (!doc->Listed) doc->Release();
}

TaskProgressHooks& GetTaskProgressHooks() {
  static TaskProgressHooks hooks;
  return hooks;
}

CatalogRebuildHooks& GetCatalogRebuildHooks() {
  static CatalogRebuildHooks hooks;
  return hooks;
}

int RebuildCatalogsFromDir(XmDb* db, const BmStr& folder, const BmUrl& base) {
  DirEnumeration listing;
  if (int status = OpenDirEnumeration(&listing, folder)) return status;
  for (;;) {
    // Asked before each entry, so a stop takes effect between two documents. The 2 passes up
    // through the nested calls and ends the whole walk.
    if (RebuildStopRequested()) return 2;
    BmStr path;
    BmFileInfo info;
    int status = listing.ReadNext(&path, &info);
    // 4 is the listing's normal end, not a failure.
    if (status == 4) return 0;
    if (status != 0) return status;
    status =
        info.isDirectory ? RebuildCatalogsFromDir(db, path, base) : RebuildFromFile(path, base);
    if (status != 0) return status;
  }
}

int XmDb::RebuildCatalogs(uint64_t a, uint64_t b) {
  if (ObjectModel) return 3;
  // Without a flagged catalog no document is opened and no progress shown.
  if (!AnyFlagged(this)) return 0;
  const uint64_t start_ms = platform::GetTickCount64();
  bool started = false;
  bool stopped = false;
  bool ran = false;
  if (spec != nullptr && spec->hookDoc != nullptr) {
    auto* through_hook = GetCatalogRebuildHooks().rebuild_through_hook;
    if (through_hook == nullptr) through_hook = &RebuildCatalogsThroughHook;
    // A failing hook walk returns before EndRebuildAll, so this function leaves the flags set.
    if (int status = through_hook(this, a, b, &started)) return status;
    ran = true;
  } else {
    BmUrl objects;
    objects.scheme.AssignText("x-local");
    objects.host = name;
    objects.path.AssignText("objects");
    BmStr folder;
    // A database without an objects folder has no documents to feed. The pass then logs nothing,
    // but still ends the rebuild and clears the flags below.
    if (objects.ToFilePath(&folder) == 0 && IsDirectoryPath(folder.Text())) {
      if (auto* start = GetTaskProgressHooks().start) {
        start(GetUiText("messages.rebuilding_catalogs", ""));
      }
      started = true;
      ran = true;
      BmUrl base = objects;
      base.path.AssignText("/");
      // 2 is the walk's answer to a stop request.
      stopped = RebuildCatalogsFromDir(this, folder, base) == 2;
    }
  }
  if (ran) {
    // Whole seconds, rounded down: 2999 ms are logged as 2.
    const BmStr line = StrConcatText("Finished rebuilding catalogs: ",
                                     UIntToStr((platform::GetTickCount64() - start_ms) / 1000));
    WriteLogLine("qarso", line.Text(), 0);
    // Finish is reported only after a start, which the hook walk may never have reached when it
    // found no object.
    if (started) {
      if (auto* finish = GetTaskProgressHooks().finish) finish();
    }
  }
  // A stopped walk left documents out: the flags stay for the next pass.
  EndRebuildAll(this, !stopped);
  return 0;
}
