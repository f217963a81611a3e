#include "storage/xm_db.h"

#include <algorithm>
#include <climits>
#include <new>

#include "base/plain_file.h"
#include "base/thread_error.h"
#include "documents/document_hooks.h"
#include "forms/form_registry.h"
#include "forms/xm_form.h"
#include "platform/tick_clock.h"
#include "storage/bm_file_package.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"
#include "util/file_access.h"

uint64_t (*XmDb::tickCount)() = nullptr;

XmDb::XmDb(const char* db_name) : name(BmStr::FromText(db_name)) {
  sharedDocs.Init(0);
  catalogs.Init(0);
}

XmDb::XmDb(XmDbRegistry* owner, const BmStr& db_name, XmDbSpec* db_spec)
    : registry(owner), name(db_name), spec(db_spec) {
  sharedDocs.Init(owner->maxSharedDocs);
  catalogs.Init(owner->maxCatalogs);
}

ObjectTypeEntry::~ObjectTypeEntry() { ReleaseHeldForm(heldForm); }

XmDb::~XmDb() {
  for (CatalogStatEntry* entry : catalogStats) delete entry;
  catalogStats.Free();
  catalogs.Free();
  sharedDocs.Free();
  for (ObjectTypeEntry* entry : objectTypes) delete entry;
  objectTypes.Free();
  if (package != nullptr) package->Release();
}

BmStr XmDb::GetClassName() const { return BmStr::FromText("XmDb"); }

uint64_t XmDb::Now() const {
  return tickCount != nullptr ? tickCount() : platform::GetTickCount64();
}

namespace {

// The name atom a catalog is listed under; false for a catalog the
// statistics leave out (no form yet, or LDS-CACHING).
bool StatCatalogName(XmCatalog* catalog, uint64_t* atom) {
  if (catalog == nullptr || catalog->form == nullptr || catalog->form->ldsCaching) return false;
  *atom = catalog->form->topElem != nullptr ? catalog->form->topElem->name : 0;
  return true;
}

}  // namespace

// The entry of atom from *cursor on (the cursor moves past an entry found
// at it), or kNoStatEntry when there is none.
uint64_t XmDb::FindStatEntry(uint64_t atom, uint64_t* cursor) {
  std::lock_guard<std::mutex> guard(statsLock);
  for (uint64_t j = *cursor; j < catalogStats.count; ++j) {
    if (catalogStats[j]->name != atom) continue;
    if (j == *cursor) ++*cursor;
    return j;
  }
  return kNoStatEntry;
}

void XmDb::AppendStatEntries() {
  uint64_t cursor = 0;
  uint64_t n = catalogs.Count();
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t atom = 0;
    if (!StatCatalogName(catalogs.At(i), &atom)) continue;
    if (FindStatEntry(atom, &cursor) != kNoStatEntry) continue;
    auto* entry = new (std::nothrow) CatalogStatEntry;
    if (entry == nullptr) continue;
    entry->name = atom;
    // Readers copy the list under statsLock; only this walk appends.
    std::unique_lock<std::mutex> append_guard(statsLock);
    if (catalogStats.Append(entry) != 0) {
      delete entry;
      continue;
    }
    if (cursor == catalogStats.count - 1) ++cursor;
  }
}

void XmDb::UpdateStatCounts() {
  // The same walk as the appending one, so that two catalogs of one name
  // keep their own entries.
  uint64_t cursor = 0;
  uint64_t n = catalogs.Count();
  for (uint64_t i = 0; i < n; ++i) {
    XmCatalog* catalog = catalogs.At(i);
    uint64_t atom = 0;
    if (!StatCatalogName(catalog, &atom)) continue;
    const uint64_t found = FindStatEntry(atom, &cursor);
    if (found == kNoStatEntry) continue;
    // Asked outside statsLock: the catalog takes its own lock.
    // A catalog that cannot tell now leaves the entry as it was: the last
    // count known stays the best guess.
    uint64_t count = 0;
    if (!catalog->KnownSize(&count)) continue;
    std::lock_guard<std::mutex> guard(statsLock);
    CatalogStatEntry* entry = catalogStats[found];
    entry->countKnown = true;
    entry->count = static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX));
  }
}

int XmDb::RefreshCatalogStats() {
  bool walk = false;
  {
    std::lock_guard<std::mutex> guard(statsLock);
    // Ticks are 64-bit and never wrap, so the difference is exact.
    if (!refreshRunning && Now() - lastRefresh >= kStatsRefreshMs) {
      refreshRunning = true;
      walk = true;
    }
  }
  if (walk) {
    AppendStatEntries();
    std::lock_guard<std::mutex> guard(statsLock);
    refreshRunning = false;
    lastRefresh = Now();
  }
  UpdateStatCounts();
  return 0;
}

void XmDb::CopyCatalogStats(std::vector<CatalogStatEntry>* out) {
  std::lock_guard<std::mutex> guard(statsLock);
  out->clear();
  out->reserve(catalogStats.count);
  for (uint64_t i = 0; i < catalogStats.count; ++i) out->push_back(*catalogStats[i]);
}

bool XmDb::AddSharedDoc(XmDoc* doc, bool* added) {
  *added = false;
  std::lock_guard<std::recursive_mutex> guard(sharedDocsLock);
  uint64_t n = sharedDocs.Count();
  for (uint64_t i = 0; i < n; ++i) {
    if (sharedDocs.At(i) == doc) return true;
  }
  *added = sharedDocs.Append(doc);
  return *added;
}

ObjectTypeEntry* XmDb::FindObjectType(uint64_t name_atom) const {
  for (ObjectTypeEntry* entry : objectTypes) {
    if (entry->name == name_atom) return entry;
  }
  return nullptr;
}

namespace {

// The folder of the database's own files, or empty when it keeps none.
BmStr OwnStorageFolder(const XmDb& db) {
  const XmDbSpec* spec = db.spec;
  if (spec == nullptr || db.registry == nullptr || spec->package || spec->HasStoreHook()) {
    return BmStr();
  }
  if (!spec->design && !spec->IsDataDb()) return BmStr();
  if (LdsClientMode() && spec->shared) return BmStr();  // the data service's, not ours
  return spec->GetStorageDirectory(*db.registry);
}

}  // namespace

int XmDb::HoldStorageFolder() {
  const BmStr folder = OwnStorageFolder(*this);
  // A design database's folder may be an installed application that
  // several servers read: only data folders belong to one process.
  if (folder.IsEmpty() || !spec->IsDataDb()) return 0;
  // The folder is made now, so that the first process holds it before its
  // first save makes it.
  if (folder.Text()[0] == '/' && !IsDirectoryPath(folder.Text())) {
    (void)MakeDirectoryPath(folder.Text());  // a failure leaves it unheld, as a missing design folder
  }
  if (!IsDirectoryPath(folder.Text())) return 0;
  const int status = folderLock.Acquire(folder, false);
  if (status == 0 || IsStoreInUseRefusal(status)) return status;
  // A folder this process cannot open for the lock is not refused for it:
  // its stores report their own failures.
  ClearThreadError();
  return 0;
}

void XmDb::RemoveStaleWriterFiles() {
  const BmStr folder = OwnStorageFolder(*this);
  if (folder.IsEmpty() || !IsDirectoryPath(folder.Text())) return;
  uint64_t removed = 0;
  RemoveStaleTempFiles(folder, &removed);
}
