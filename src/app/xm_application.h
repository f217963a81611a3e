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
// request threads run, and read without a lock afterwards; the texts that
// scripts may replace at any time (uiLanguage, instanceId, defaultDbName,
// moduleName)
// are LockedTexts, read as copies, and writeDocInfo is atomic.
//
// Ownership: the application owns its lists and strings; it never releases
// its databases, nor the documents it names (appDoc, startDoc, specDoc,
// configDoc), which live as long as the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "app/app_url_handlers.h"
#include "app/app_web_sessions.h"
#include "app/guarded_url_list.h"
#include "app/locked_text.h"
#include "base/bm_object.h"
#include "base/bm_str.h"
#include "base/date_time.h"
#include "base/ref.h"
#include "base/t_array.h"
#include "documents/doc_list.h"
#include "forms/form_registry.h"
#include "scriptlib/js_code_collection.h"
#include "storage/storage_provider_kinds.h"
#include "storage/xm_db_registry.h"
#include "util/bm_url.h"
#include "util/name_value_list.h"

class AppFtTask;
struct AppModule;
struct CodeSourceFile;
struct RestrictedZone;
class XmCatalog;
class XmDb;
class XmDbSpec;
class XmDoc;
class XmElem;
class XmFormElem;
class JsCodeLibrary;
class XmElem;

// Fills the application's script tables. A start-up step (xm_module.h),
// before any script runs.
void RegisterXmApplicationMembers();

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

// A request path prefix served from a folder.
struct WebDirMapping {
  BmStr urlPrefix;
  BmStr directory;
};

// The ports and web folders of the server routine.
struct AppListenerConfig {
  int32_t mainPort = 9000;  // "PORT"; 0 with "DISABLE-SERVER"
  int32_t altPort = 0;
  uint32_t ipAddress = 0;  // 0: every address
  bool mainHttps = false;
  bool altHttps = false;
  BmStr webDir;  // "WEB-DIR"; AppWebDirPath
  // The first matching prefix wins; only appended to.
  TArray<WebDirMapping*> webDirMappings;  // owned

  AppListenerConfig() = default;
  AppListenerConfig(const AppListenerConfig&) = delete;
  AppListenerConfig& operator=(const AppListenerConfig&) = delete;
  ~AppListenerConfig();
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
  LockedText uiLanguage;  // "AppUiLangID"
  LockedText instanceId;  // "AppInstanceID"
  std::atomic<bool> writeDocInfo{true};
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
  LockedText moduleName;  // "APPLICATION-MODULE"; LoadAppSpec from script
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

  // --- UI texts (ui_texts.h): the documents (one reference each), the
  // language file switch and the atom of "lang-<uiLanguage>:VALUE" fixed
  // at InitUiTexts; uiTextsLock guards the text tree.
  XmDoc* uiTexts = nullptr;
  XmDoc* uiLangDoc = nullptr;
  bool uiTextSwitch = false;
  uint64_t uiLangValueAtom = 0;
  std::shared_mutex uiTextsLock;

  // --- Modules (app_modules.cpp, app_spec.cpp): in load order, owned.
  TArray<AppModule*> modules;
  std::mutex codeSourceFilesLock;
  TArray<CodeSourceFile*> codeSourceFiles;  // owned
  TArray<void*> sharedSampleScreenForms;    // the screen-form layer's

  // --- Registries of the lower folders.
  FormRegistry forms;
  DocList sharedDocs;      // documentsLock is sharedDocs.lock
  XmDbRegistry databases;  // with databasesLock
  LockedText defaultDbName;  // "DEFAULT-DATABASE"
  // The full-text indexing thread of the own indexes; made by the first
  // database with "FTI" (object model off), under ftTaskLock since
  // databases are made on any thread.
  AppFtTask* ftTask = nullptr;
  std::mutex ftTaskLock;

  // A new application: empty lists, 32 databases at most; is_main marks
  // the global application.
  explicit XmApplication(bool is_main = false);
  XmApplication(const XmApplication&) = delete;
  XmApplication& operator=(const XmApplication&) = delete;

  BmStr GetClassName() const override;
  // The script face (xm_application_members.cpp): one getter table
  // (ProcessFilePath, ServerHostname), empty setter and method tables; 15
  // for any other name.
  [[nodiscard]] int GetProperty(uint64_t atom, BmVariant* out) override;
  [[nodiscard]] int SetProperty(uint64_t atom, const BmVariant& value) override;
  [[nodiscard]] int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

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

  // --- Web folders and handlers (app_web_setup.cpp).
  // The web folder of the specification, "/components/" and "/platform/"
  // then every "WEB-DIR-MAPPING" (exact name; "/components/" ones ignored)
  // as folders of appDir, the remote data service's authentication
  // switches, then the handlers of the start document's form. A mapped
  // folder that does not exist: "Directory does not exists: <folder>", 8,
  // with the mapping kept and switches and handlers untouched.
  [[nodiscard]] int FinishSetup();
  // Sets each of the seven handlers to form_elem's child of that name, or
  // to null; the kind is tested by the readers. Always 0.
  [[nodiscard]] int BindEventHandlers(const XmFormElem* form_elem);
  [[nodiscard]] int AddWebDirMapping(const BmStr& prefix, const BmStr& dir);

  // --- Configuration document (app_config.cpp).
  // Opens "app_config.xml" of appDir (when there is one) into configDoc and
  // applies design_dir, data_dir and logs_dir.
  [[nodiscard]] int LoadAppConfig();
  // Applies the configuration's "storage" element: the store hook of
  // "data", or its SQL storage through the table of storage kinds.
  [[nodiscard]] int SetUpStorage();

  // --- Specification and modules (app_spec.cpp, app_modules.cpp).
  // "APPLICATION-MODULE" of settings: LoadSpec, or FinishSetup without one.
  [[nodiscard]] int SelectAppModule();
  // The specification of moduleName: its databases, modules (loaded, then
  // each phase over all of them), full text, start document, FinishSetup.
  [[nodiscard]] int LoadSpec();
  // Appends a module record (kept whatever follows) and loads its
  // description, module object and UI texts, runs OnModuleLoadUiText and
  // collects its save triggers.
  [[nodiscard]] int LoadModule(const BmStr& name, bool custom);
  // Every "USE-MODULE" (exact name, process settings) not loaded yet.
  [[nodiscard]] int LoadCustomModules();
  [[nodiscard]] int LoadModuleSamples(AppModule* module);
  [[nodiscard]] int PrepareModule(AppModule* module);
  [[nodiscard]] int RegisterModuleCodeFiles(AppModule* module);
  [[nodiscard]] int LoadModuleUiTemplates(AppModule* module);
  [[nodiscard]] int RegisterModuleObjectTypes(AppModule* module);
  [[nodiscard]] int InitModule(AppModule* module);
  // Runs the module's "OnModuleStart".
  [[nodiscard]] int StartModule(AppModule* module);
  AppModule* FindModule(const BmStr& name) const;

  // --- Structure at run time (app_structure.cpp).
  // The record's package flag (a new name gets an empty record).
  bool IsPackageDb(const BmStr& name);
  // The program folder joined with name + ".xfp".
  BmStr GetDbFilePath(const BmStr& name);
  // The record's storage folder from a folder URL; under restricted file
  // access the folder must pass CheckPathAllowed (21).
  [[nodiscard]] int SetDbHostDir(const BmStr& name, const BmUrl& dir_url);
  // A "FilePackage" object as the package of a package database; 3 for
  // another object or a database that is no package database.
  [[nodiscard]] int SetDbFilePackage(const BmStr& name, BmObject* package);
  bool AppModuleUsed(const BmStr& name) const;
  // Loads one module through every phase but the object types; a loaded
  // name changes nothing.
  [[nodiscard]] int FetchAppModule(const BmStr& name);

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
  // Opens at start-up every database whose settings give it a store of its
  // own that this process writes (a full-text index, a data folder of its
  // own), so that each is held from the start and a store another process
  // holds stops the start with that process named.
  [[nodiscard]] int OpenOwnStores();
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
  // A folder the configuration gives the application (a database's
  // "DB-DIR", the web folder and its mappings): under restricted file
  // access its own scripts and pages may reach it. 0 or 5.
  [[nodiscard]] int AllowOwnFolder(const BmStr& dir);
  // --- Code libraries and web services of the script API
  // (app_code_libraries.cpp).
  // The registered code libraries; the script engine's code collection
  // while this application is current.
  Ref<JsCodeCollection> codeLibraries = Ref<JsCodeCollection>::Adopt(JsCodeCollection::New());
  // The first document, across the databases in order and each shared list
  // in order, whose top element name is name_atom; one reference added, or
  // null. No lock: the lists never move their entries.
  XmDoc* FindCodeLibraryDoc(uint64_t name_atom);
  // That document loaded on first use and fetched anew when its source
  // changed (one reference for the caller); "Unknown code library: <name>".
  [[nodiscard]] int GetCodeLibraryDoc(uint64_t name_atom, XmDoc** out);
  // A registered library (in *library) or else a code-library document's
  // top element (in *element); exactly one is set on success, with a
  // reference. "Unknown code library: <name>".
  [[nodiscard]] int GetCodeLibrary(uint64_t name_atom, JsCodeLibrary** library, XmElem** element);
  // A reference ending in ".xml", ".js" or ".bs" (case counts) is a URL
  // loaded as a library into *element; any other a library name. "Empty
  // library name" for "".
  [[nodiscard]] int ResolveCodeLibrary(const BmStr& reference, JsCodeLibrary** library,
                                       XmElem** element);
  // The listed document whose form's web-service path has exactly the
  // bytes of path, or null; borrowed.
  XmDoc* FindWebServiceDoc(const BmStr& path);

  // --- URL handlers, web sessions and preloaded designs that scripts
  // register (app_script_object_web.cpp, app_script_object_libs.cpp).
  UrlHandlerList webUrlHandlers;
  WebSessionList webSessions;  // sessionsLock inside
  GuardedUrlList preloadedDesignUrls;
  // The client API's bundle of the preloaded design files (its own type),
  // replaced whole under preloadedBundleLock; null until first asked for.
  Ref<BmObject> preloadedBundle;
  std::mutex preloadedBundleLock;
  // The client API's background-task list (its own type), made on first
  // use under the client API's lock.
  Ref<BmObject> asyncTasks;
  // The data service's sessions and URL locks (its own type), made on
  // first use under the data service's lock.
  Ref<BmObject> ldsSessions;
  // The UI-template registry (the screens folder's UiBuilder), made on
  // first use under uiBuilderLock.
  Ref<BmObject> uiBuilder;
  std::mutex uiBuilderLock;
  // Guards the lists that scripts append to while requests read them: the
  // trigger lists above and the form registry's shared sample forms.
  std::shared_mutex scriptListsLock;

 private:
  // Request threads look zones up while start-up code may still register.
  std::shared_mutex zonesLock_;
  // The storage SetUpStorage made for "data" (destroyed with the
  // application).
  OpenedStorage ownedStorage_;
  TArray<RestrictedZone*> restrictedZones_;  // owned, registration order

  [[nodiscard]] int ReadSpecDatabases(XmElem* top);
  [[nodiscard]] int LoadSpecModules(XmElem* top);
  [[nodiscard]] int LoadSampleScreenForm(const BmUrl& url);

  // One pair of the per-database keys (exact names, every occurrence).
  [[nodiscard]] int ReadPerDbSetting(const NameValuePair* pair);

 protected:
  ~XmApplication() override;
};

// StartTenant through its hook: "Multi-tenant mode is not enabled" with the
// mode off; without the tenant layer no tenant can start.
[[nodiscard]] int RegisterTenantApplication(const BmStr& tenant_id, const BmStr& app_dir,
                                            const BmStr& data_dir);
