/*
 * Keeps two lists that only grow until the registry is destroyed, one of databases and one of
 * settings records, both searched from the front by name. A miss under the shared lock is followed
 * by a second search under the exclusive one, since the lock has to be left in between. Making a
 * database first obtains its record, then holds its storage folder and only then lists it, so a
 * failure on the way leaves a record but no database. Hook accessors at the end fall back to
 * defaults when the application sets nothing.
 */
#include "storage/xm_db_registry.h"

#include <cstring>
#include <new>

#include "base/thread_error.h"
#include "platform/program_path.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"
#include "util/global_settings.h"

namespace {

// Compares bytes, so "Data" and "data" differ. Two empty names match without memcmp, which must
// not be given a null pointer even for zero bytes.
bool SameName(const BmStr& a, const BmStr& b) {
  return a.length == b.length && (a.length == 0 || std::memcmp(a.data, b.data, a.length) == 0);
}

}  // namespace

XmDbRegistry::XmDbRegistry()
    : designDir(BmStr::FromText(platform::GetProgramDirectory().c_str())) {}

// Databases go first: each was constructed with a pointer to its record, which must outlive the
// registry's reference on the database.
XmDbRegistry::~XmDbRegistry() {
  for (XmDb* db : dbs_) db->Release();
  dbs_.Free();
  for (XmDbSpec* spec : specs_) delete spec;
  specs_.Free();
}

XmDbSpec* XmDbRegistry::FindSpecLocked(const BmStr& name) {
  for (XmDbSpec* spec : specs_) {
    if (SameName(spec->name, name)) return spec;
  }
  return nullptr;
}

// The caller must hold lock_ exclusively, as this may append. A record that cannot be listed is
// deleted, so a returned record is one the registry owns.
XmDbSpec* XmDbRegistry::ObtainSpecLocked(const BmStr& name) {
  XmDbSpec* spec = FindSpecLocked(name);
  if (spec != nullptr) return spec;
  spec = new (std::nothrow) XmDbSpec();
  if (spec == nullptr) return nullptr;
  spec->name = name;
  if (specs_.Append(spec) != 0) {
    delete spec;
    return nullptr;
  }
  return spec;
}

XmDbSpec* XmDbRegistry::ObtainDbSpec(const BmStr& name) {
  {
    std::shared_lock<std::shared_mutex> guard(lock_);
    if (XmDbSpec* spec = FindSpecLocked(name)) return spec;
  }
  std::lock_guard<std::shared_mutex> guard(lock_);
  return ObtainSpecLocked(name);
}

XmDbSpec* XmDbRegistry::FindDbSpec(const BmStr& name) {
  std::shared_lock<std::shared_mutex> guard(lock_);
  return FindSpecLocked(name);
}

XmDb* XmDbRegistry::FindDbLocked(const BmStr& name) const {
  for (XmDb* db : dbs_) {
    if (SameName(db->name, name)) return db;
  }
  return nullptr;
}

XmDb* XmDbRegistry::FindDb(const BmStr& name) {
  std::shared_lock<std::shared_mutex> guard(lock_);
  return FindDbLocked(name);
}

int XmDbRegistry::ObtainDb(const BmStr& name, XmDb** out, bool* created) {
  *out = nullptr;
  if (created != nullptr) *created = false;
  if (XmDb* found = FindDb(name)) {
    *out = found;
    return 0;
  }
  XmDb* db = nullptr;
  {
    // A second look under the exclusive lock: another thread may have made
    // the database since the shared look-up.
    std::lock_guard<std::shared_mutex> guard(lock_);
    if (XmDb* found = FindDbLocked(name)) {
      *out = found;
      return 0;
    }
    // Only new names are refused: with maxDbs 2 and two databases listed, a third name raises the
    // error while the first two are still found above.
    if (maxDbs != 0 && dbs_.count >= maxDbs) {
      BmStr message =
          StrConcatText("Database list is full (DB-CACHE-SIZE), unable to open ", BmStr(name));
      return RaiseError(message);
    }
    // The record stays listed even if a later step fails, and the next attempt reuses it.
    XmDbSpec* spec = ObtainSpecLocked(name);
    if (spec == nullptr) return 5;
    db = new (std::nothrow) XmDb(this, name, spec);
    if (db == nullptr) return 5;
    // Before the database is listed: a folder another process holds leaves
    // no database behind, and the next look-up is refused again.
    if (int status = db->HoldStorageFolder()) {
      db->Release();
      return status;
    }
    if (dbs_.Append(db) != 0) {
      db->Release();
      return 5;
    }
  }
  *out = db;
  if (created != nullptr) *created = true;
  // The upgrade maps URLs through this registry, so it runs unlocked.
  (void)db->UpgradeLegacyObjectFolders();  // always 0; a failure retries next start
  db->RemoveStaleWriterFiles();
  // A failure here is returned with *out and *created already set, so the caller can still reach
  // the listed database.
  if (GetStorageAppHooks().set_up_new_db != nullptr) return GetStorageAppHooks().set_up_new_db(db);
  return 0;
}

uint64_t XmDbRegistry::DbCount() {
  std::shared_lock<std::shared_mutex> guard(lock_);
  return dbs_.count;
}

XmDb* XmDbRegistry::DbAt(uint64_t i) {
  std::shared_lock<std::shared_mutex> guard(lock_);
  return i < dbs_.count ? dbs_[i] : nullptr;
}

uint64_t XmDbRegistry::SpecCount() {
  std::shared_lock<std::shared_mutex> guard(lock_);
  return specs_.count;
}

XmDbSpec* XmDbRegistry::SpecAt(uint64_t i) {
  std::shared_lock<std::shared_mutex> guard(lock_);
  return i < specs_.count ? specs_[i] : nullptr;
}

void XmDbRegistry::ReadListSettings() {
  // A setting that is missing, zero or negative leaves the capacity as it was.
  int64_t value = 0;
  if (GlobalSettings.GetInt("MAX-SHARED-DOCS-SIZE", &value) == 0 && value > 0) {
    maxSharedDocs = static_cast<uint64_t>(value);
  }
  if (GlobalSettings.GetInt("MAX-CATALOGS-SIZE", &value) == 0 && value > 0) {
    maxCatalogs = static_cast<uint64_t>(value);
  }
}

StorageAppHooks& GetStorageAppHooks() {
  static StorageAppHooks hooks;
  return hooks;
}

XmDbRegistry& CurrentDbRegistry() {
  if (GetStorageAppHooks().current_db_registry != nullptr) {
    if (XmDbRegistry* registry = GetStorageAppHooks().current_db_registry()) return *registry;
  }
  // Built once, on the first call that gets no registry from the hook, and never deleted, so its
  // databases are not released at process exit.
  static XmDbRegistry* process_registry = new XmDbRegistry();
  return *process_registry;
}

BmStr DefaultDbName() {
  auto* name = GetStorageAppHooks().default_db_name;
  return name != nullptr ? name() : BmStr::FromText("data");
}

bool AppSpecLoaded() {
  auto* loaded = GetStorageAppHooks().app_spec_loaded;
  return loaded == nullptr || loaded();
}
