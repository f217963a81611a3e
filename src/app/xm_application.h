// XmApplication: the root of a running application: its settings and
// folders, its databases with their settings records, its open documents,
// its forms, the application document and the start-up and stop steps.
//
// One process holds the global application (current_application.h), made
// on first use and never destroyed, and in multi-tenant mode one more per
// tenant. Code asks GetCurrentApplication instead of keeping pointers.
//
// The registries that lower folders work on are theirs: the form list
// (FormRegistry, forms), the shared document list (DocList, documents) and
// the databases with their settings records (XmDbRegistry, storage). The
// application holds one of each; InstallAppHooks points those folders at
// the current application's.
//
// Locks (lock order: documents, then databases, then one database's lists):
//   - sharedDocs.lock (documentsLock, re-entrant) guards the shared
//     documents and is never held while a document loads or saves;
//   - the database registry's reader-writer lock (databasesLock) guards the
//     databases and their settings records: shared for look-ups, exclusive
//     for creation;
//   - forms has its own locks (form_registry.h).
// The strings, flags and handlers are written during start-up, before
// request threads run, and read without a lock afterwards.
//
// Ownership: the application owns its lists and strings; it never releases
// its databases, nor the documents it names (appDoc, startDoc, specDoc,
// configDoc), which live as long as the process.
#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "base/date_time.h"
#include "base/t_array.h"
#include "documents/doc_list.h"
#include "forms/form_registry.h"
#include "storage/xm_db_registry.h"
#include "util/bm_url.h"
#include "util/name_value_list.h"

class AppFtTask;
struct RestrictedZone;
class XmCatalog;
class XmDb;
class XmDbSpec;
class XmDoc;
class XmFormElem;

// The seven event handlers bound by name from the start document's form.
enum AppEventHandler {
  kAppOnWebRequest,
  kAppOnWebRequestFinish,
  kAppOnCheckAuth,
  kAppOnGetClientAppInfo,
  kAppOnCheckReadAccess,
  kAppOnCheckWriteAccess,
  kAppOnCheckCallServerMethod,
  kAppEventHandlerCount
};

// The ports and web folder of the server routine.
struct AppListenerConfig {
  int32_t mainPort = 9000;  // "PORT"; 0 with "DISABLE-SERVER"
  int32_t altPort = 0;
  uint32_t ipAddress = 0;  // 0: every address
  bool mainHttps = false;
  bool altHttps = false;
  BmStr webDir;  // "WEB-DIR"; AppWebDirPath
};

class XmApplication : public BmObject {
 public:
  // The default capacity of the database list (DB-CACHE-SIZE).
  static constexpr uint64_t kDefaultDbCapacity = 32;

  // --- Identity and settings.
  BmStr tenantId;  // empty for the global application
  bool isMain = false;
  BmStr tenantKey;  // tenantId in lower case
  NameValueList settings;
  BmStr appId;
  BmStr appName;
  BmStr appVersion;
  BmStr appSubName;
  bool hasBuildDate = false;
  DateTime buildDate;
  BmStr uiLanguage;
  BmStr instanceId;
  bool writeDocInfo = true;
  BmStr dataDir;
  BmStr appDir;
  // File access of scripts is limited to allowedDirs (tenants always;
  // the global application with "RESTRICTED-SYS-ACCESS"). The list grows
  // only while the application is configured.
  bool restrictedFileAccess = false;
  TArray<BmStr*> allowedDirs;  // owned

  // --- Documents of the application.
  XmDoc* specDoc = nullptr;
  XmDoc* configDoc = nullptr;
  XmDoc* appDoc = nullptr;
  XmDoc* startDoc = nullptr;
  BmUrl appDocUrl;   // "LOAD-DOC" or the specification's start URL
  BmStr moduleName;  // "APPLICATION-MODULE"
  bool specLoaded = false;
  // Run before and after every document save (METHOD elements, borrowed
  // from their forms).
  TArray<XmFormElem*> beforeSaveTriggers;
  TArray<XmFormElem*> saveTriggers;

  // --- Web side.
  AppListenerConfig listenerConfig;
  bool noAuth = false;
  bool allowAnonymous = false;
  bool ldsBasicAuth = true;
  bool ldsNtlmAuth = false;
  bool useDotNetMiddleware = false;  // "DOTNETCORE-TARVO"
  XmFormElem* eventHandlers[kAppEventHandlerCount] = {};
  // One text member per setting (AppConfig); one reference.
  BmObject* appConfigObject = nullptr;

  // --- Registries of the lower folders.
  FormRegistry forms;
  DocList sharedDocs;      // documentsLock is sharedDocs.lock
  XmDbRegistry databases;  // with databasesLock
  BmStr defaultDbName;     // "DEFAULT-DATABASE"
  // The full-text indexing thread of the own indexes; made by the first
  // database with "FTI" (object model off).
  AppFtTask* ftTask = nullptr;

  // A new application: empty lists, 32 databases at most; is_main marks
  // the global application.
  explicit XmApplication(bool is_main = false);
  XmApplication(const XmApplication&) = delete;
  XmApplication& operator=(const XmApplication&) = delete;

  BmStr GetClassName() const override;

  // --- Start-up and stop (xm_application_load.cpp).
  // The global application's settings, folders and identity from the
  // process-wide settings (GlobalSettings, ServerIdentity). 0 or 5.
  [[nodiscard]] int CopyGlobalSettings();
  // Configures a tenant: folders, the settings files first_ini (header
  // mode, replacing settings) and second_ini (file mode, when present,
  // appended), then the database settings. The first failure is answered.
  [[nodiscard]] int Configure(const BmStr& dir, const char* first_ini, const char* second_ini);
  // Opens the application document, binds the event handlers, rebuilds
  // the marked catalogs, starts the block-file agent, runs "OnAppInit" and
  // in server mode refreshes the default database's statistics.
  [[nodiscard]] int Load();
  // Saves the changed AutoSave documents, commits the catalogs and closes
  // the full-text indexes; failures are logged, never answered.
  void FlushAll();
  // The desktop client's start URL, UI style and MDI flag, from the
  // "OnGetClientAppInfo" handler when it answers an object.
  [[nodiscard]] int GetClientStartSettings(BmUrl* start_url, BmStr* ui_style, bool* use_mdi);
  // Sets each of the seven handlers to form_elem's child of that name, or
  // to null; the kind is tested by the readers. Always 0.
  [[nodiscard]] int BindEventHandlers(const XmFormElem* form_elem);

  // --- Databases (app_databases.cpp).
  XmDbSpec* ObtainDbSpec(const BmStr& name);
  XmDbSpec* FindDbSpec(const BmStr& name);
  // The database of name, found or created; a new database runs its store
  // hook's Init and opens its full-text index once, on the creating call.
  [[nodiscard]] int ObtainDb(const BmStr& name, XmDb** out);
  // The first catalog of that name atom across the databases; borrowed.
  XmCatalog* FindCatalog(uint64_t name_atom);
  // The own full-text index of the database of that name, or null.
  void* FindDbFtIndex(const BmStr& name);
  // XmDb::RebuildCatalogs over every database; the first failure ends it.
  [[nodiscard]] int RebuildCatalogs(uint64_t a, uint64_t b);
  // Adds doc to its database's document list unless a document of the
  // same top element is there (a full list drops it).
  void RegisterDbDoc(XmDoc* doc);
  // Puts new_doc into old_doc's place in that list.
  void ReplaceDbDoc(XmDoc* old_doc, XmDoc* new_doc);
  [[nodiscard]] int SetUpLocalDataDb(const BmStr& name);
  // What the application adds to a database its registry created, run once
  // by the creating call (StorageAppHooks::set_up_new_db): the store hook's
  // Init, the own full-text index and the full-text task.
  [[nodiscard]] static int SetUpNewDb(XmDb* db);

  // --- Database settings (app_db_settings.cpp).
  // "PACKAGE-DB" (exact name) and the local data database "data_local".
  [[nodiscard]] int ApplyPackageDbSettings();
  // The database keys of settings; stops at the first failure, keeping
  // what was read before it.
  [[nodiscard]] int ReadDbSettings();

  // --- Access limits (app_access_limits.cpp).
  // Lists a copy of zone; 8 raised ("Restricted application zone has
  // already been registered: '<name>'") when the name is taken.
  [[nodiscard]] int RegisterRestrictedZone(const RestrictedZone& zone);
  // The zone of that exact name, or null. Zones are never removed.
  const RestrictedZone* FindRestrictedZone(const BmStr& name);
  // 0 with the zone, or 8 raised ("Restricted application zone does not
  // exist: '<name>'").
  [[nodiscard]] int GetRestrictedZone(const BmStr& name, const RestrictedZone** out);
  // 0 when file access is not restricted or the path, with its "..", "."
  // and the links of its existing part resolved, is an allowed folder or
  // lies in one (on a name boundary, case-sensitive); 21 otherwise. Raises
  // nothing.
  [[nodiscard]] int CheckPathAllowed(const BmStr& path);
  // Appends a folder to allowedDirs; 0 or 5.
  [[nodiscard]] int AddAllowedDir(const BmStr& dir);

 private:
  // Request threads look zones up while start-up code may still register.
  std::shared_mutex zonesLock_;
  TArray<RestrictedZone*> restrictedZones_;  // owned, registration order

  // One pair of the per-database keys (exact names, every occurrence).
  [[nodiscard]] int ReadPerDbSetting(const NameValuePair* pair);

 protected:
  ~XmApplication() override;
};
