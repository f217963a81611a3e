// The application configuration document "app_config.xml": the folders it
// moves and the storage of the database "data".
#include <mutex>

#include "app/app_doc_values.h"
#include "app/app_setting_values.h"
#include "app/current_application.h"
#include "app/global_switches.h"
#include "app/storage_config.h"
#include "app/xm_application.h"
#include "base/log_registry.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "elements/doc_load_options.h"
#include "forms/form_settings.h"
#include "storage/db_store_hook.h"
#include "storage/storage_provider_kinds.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"
#include "util/file_access.h"
#include "util/file_path.h"

// Applies an application's app_config.xml in two steps. LoadAppConfig fetches the document, keeps
// it in configDoc and moves the design and data folders; SetUpStorage later reads the "storage"
// element from that kept document, so it does nothing unless the load came first. The process-wide
// data and log folders are shared by all applications and guarded by their own mutex.
int LdsCursorKeepTimeout = 600;

namespace {

// The first non-empty data_dir and logs_dir of any application's
// configuration; the log folder follows them.
std::mutex process_dirs_lock;
BmStr process_data_dir;
BmStr process_logs_dir;

// Each folder is settled separately by the first application that names it: after "/a", a second
// data_dir "/b" changes nothing here, yet its logs_dir still counts if none was set.
void SetProcessDirs(const BmStr& data_dir, const BmStr& logs_dir) {
  std::lock_guard<std::mutex> guard(process_dirs_lock);
  if (process_data_dir.IsEmpty()) process_data_dir = data_dir;
  if (process_logs_dir.IsEmpty()) process_logs_dir = logs_dir;
  SetLogDirSources(process_logs_dir.Text(), process_data_dir.Text());
}

}  // namespace

BmStr ProcessDataDir() {
  std::lock_guard<std::mutex> guard(process_dirs_lock);
  // Returned by value, so the caller's text does not depend on the lock.
  return process_data_dir;
}

void ResetProcessDirsForTest() {
  std::lock_guard<std::mutex> guard(process_dirs_lock);
  process_data_dir.Free();
  process_logs_dir.Free();
  SetLogDirSources("", "");
}

int XmApplication::LoadAppConfig() {
  if (appDir.IsEmpty()) return 0;
  const BmStr path = JoinPathToBase(appDir, BmStr::FromText("app_config.xml"));
  if (!PathExists(path.Text())) return 0;
  DocOpenParams params;
  DocLoadOptions options;
  if (int status = options.FormUrl.Parse("x-app://app/qa_app_config.xmd", BmUrl::Empty())) {
    return status;
  }
  XmDoc* doc = nullptr;
  if (int status = FetchDoc(FilePathToFileUrl(path.Text()), nullptr, params, options, &doc)) {
    return status;
  }
  // The old document is released only after the new one was fetched, so a failed reload keeps the
  // previous configuration.
  if (configDoc != nullptr) configDoc->Release();
  configDoc = doc;
  XmElem* top = doc->TopElem();
  const BmStr design_dir = ElemChildText(top, "design_dir");
  if (!design_dir.IsEmpty()) {
    appDir = design_dir;
    databases.designDir = appDir;
  }
  const BmStr data_dir = ElemChildText(top, "data_dir");
  if (!data_dir.IsEmpty()) {
    dataDir = data_dir;
    databases.dataDir = dataDir;
    // A restricted application may reach its own data folder, and only
    // its own: each application keeps its own list.
    if (restrictedFileAccess) {
      if (int status = AddAllowedDir(dataDir)) return status;
    }
  }
  // Passes the document's own data_dir, not dataDir: an application that names none leaves the
  // process folder open for a later one.
  SetProcessDirs(data_dir, ElemChildText(top, "logs_dir"));
  return 0;
}

int XmApplication::SetUpStorage() {
  if (configDoc == nullptr || configDoc->TopElem() == nullptr) return 0;
  XmElem* storage = configDoc->TopElem()->FindChildByName(MemberNameTable().InternText("storage"));
  if (storage == nullptr) return 0;
  // Set before any record is obtained, because ObtainDbSpec reads this switch when it gives a new
  // "trash" record its role.
  ObjectModel = true;
  const BmStr data_name = BmStr::FromText("data");
  const BmStr hook = ElemChildText(storage, "hook");
  // A hook takes precedence: "type" is not read then, and no provider is opened.
  if (!hook.IsEmpty()) {
    BmUrl url;
    if (int status = url.Parse(hook.Text(), BmUrl::Empty())) return status;
    XmDbSpec* spec = ObtainDbSpec(data_name);
    if (spec == nullptr) return 5;
    if (int status = BindDbStoreHook(spec, url)) return status;
    spec->fullText = false;
    return 0;
  }
  if (ElemChildText(storage, "type").IsEmpty()) return 0;
  StorageLayer layer = kSqlStorageLayer;
  StorageConnectParams params;
  if (int status = ReadStorageConfigElement(storage, &layer, &params)) return status;
  // Has to precede ObtainDb: setting up a new database opens a full-text index while the record's
  // flag is on and FtV2 is off.
  if (!FtV2) {
    XmDbSpec* spec = ObtainDbSpec(data_name);
    if (spec == nullptr) return 5;
    spec->fullText = false;
  }
  XmDb* db = nullptr;
  if (int status = ObtainDb(data_name, &db)) return status;
  // The SQL Server layer keeps no query cursors for remote clients.
  if (layer == kSqlStorageLayer && params.kind == kStorageMsSql) LdsCursorKeepTimeout = 0;
  OpenedStorage opened;
  if (int status = OpenStorageProvider(layer, db, params, &opened)) return status;
  // Reached only after a successful opening, so a failure leaves the database without this
  // provider.
  db->ownStorage = opened.provider;
  ownedStorage_ = opened;
  return 0;
}
