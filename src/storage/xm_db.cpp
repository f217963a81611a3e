#include "storage/xm_db.h"

#include <new>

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

int XmDb::RefreshCatalogStats() {
  {
    std::lock_guard<std::mutex> guard(statsLock);
    // Ticks are 64-bit and never wrap, so the difference is exact.
    if (refreshRunning || Now() - lastRefresh < kStatsRefreshMs) return 0;
    refreshRunning = true;
  }
  uint64_t cursor = 0;
  uint64_t n = catalogs.Count();
  for (uint64_t i = 0; i < n; ++i) {
    XmCatalog* catalog = catalogs.At(i);
    if (catalog == nullptr || catalog->form == nullptr || catalog->form->ldsCaching) continue;
    uint64_t atom = catalog->form->topElem != nullptr ? catalog->form->topElem->name : 0;
    uint64_t found = catalogStats.count;
    for (uint64_t j = cursor; j < catalogStats.count; ++j) {
      if (catalogStats[j]->name == atom) {
        found = j;
        break;
      }
    }
    if (found < catalogStats.count) {
      if (found == cursor) ++cursor;
      continue;
    }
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
  std::lock_guard<std::mutex> guard(statsLock);
  refreshRunning = false;
  lastRefresh = Now();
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

void XmDb::RemoveStaleWriterFiles() {
  if (spec == nullptr || registry == nullptr || spec->package || spec->HasStoreHook()) return;
  if (!spec->design && !spec->IsDataDb()) return;
  const BmStr folder = spec->GetStorageDirectory(*registry);
  if (folder.IsEmpty() || !IsDirectoryPath(folder.Text())) return;
  uint64_t removed = 0;
  RemoveStaleTempFiles(folder, &removed);
}
