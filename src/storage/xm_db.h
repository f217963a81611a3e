// XmDb: one named database of an application: its settings record, its
// object types and catalogs, its shared documents, the statistics of its
// catalogs and the optional parts that make it special (own SQL storage,
// full-text index and provider, package).
//
// A BmObject with count 1 at creation, made by XmDbRegistry::ObtainDb and
// kept by the registry for the life of the process; scripts take further
// references. Three locks, none held while another is taken:
//   - sharedDocsLock guards appends to and reads of the shared documents;
//   - catalogListLock (reader-writer) guards appends to and walks over the
//     catalogs; a walk that only needs a prefix may go without it, since
//     slots are never removed and never move;
//   - statsLock guards refreshRunning and lastRefresh.
// The object types are appended by registration before other threads use
// the database and read without a lock.
//
// The destructor frees the lists, not their entries' objects: catalogs,
// shared documents, the own storage and the full-text objects belong to
// their set-up code for the life of the process; the package's reference is
// released.
#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "base/t_array.h"
#include "storage/fixed_capacity_list.h"
#include "storage/store_lock.h"
#include "storage/xm_storage_provider.h"

class BmFilePackage;
class FulltextSearchProvider;
class XmCatalog;
class XmDbRegistry;
class XmDbSpec;
class XmDoc;
class XmElem;
class XmForm;

// One registered object type (its registration completes the record).
struct ObjectTypeEntry {
  ObjectTypeEntry() = default;
  ObjectTypeEntry(const ObjectTypeEntry&) = delete;
  ObjectTypeEntry& operator=(const ObjectTypeEntry&) = delete;
  ~ObjectTypeEntry();  // gives back heldForm

  uint64_t name = 0;  // atom of the object form's top element
  XmForm* form = nullptr;
  // The reference on form that AddObjectType takes, so that a reloaded
  // object form stays exactly as long as its type does.
  XmForm* heldForm = nullptr;
  XmCatalog* catalog = nullptr;
  XmStorageProvider* provider = nullptr;
  bool hasDerivedTypes = false;
};

// One line of a database's catalog statistics.
struct CatalogStatEntry {
  uint64_t name = 0;  // the catalog's name atom
  bool countKnown = false;
  uint32_t count = 0;
};

class XmDb : public BmObject {
 public:
  // How often RefreshCatalogStats may walk the catalogs.
  static constexpr uint64_t kStatsRefreshMs = 600000;
  // The clock of the statistics refresh (null: the monotonic tick count);
  // tests set it.
  static uint64_t (*tickCount)();

  XmDbRegistry* registry = nullptr;  // the owner's registry, not counted
  BmStr name;                        // compared byte for byte
  XmDbSpec* spec = nullptr;          // owned by the registry
  TArray<ObjectTypeEntry*> objectTypes;
  FixedCapacityList<XmDoc> sharedDocs;
  std::recursive_mutex sharedDocsLock;
  FixedCapacityList<XmCatalog> catalogs;
  std::shared_mutex catalogListLock;
  std::mutex registerLock;  // one registration at a time
  TArray<CatalogStatEntry*> catalogStats;
  bool refreshRunning = false;
  uint64_t lastRefresh = 0;
  std::mutex statsLock;
  // The database's own SQL storage, set by the application's storage
  // set-up; null when the database has none.
  XmStorageProvider* ownStorage = nullptr;
  void* ownFtIndex = nullptr;  // the own index (fulltext's FtIndex)
  // The hosted full-text provider ("FT-V2"), set once at the application's
  // start-up before requests run; null when the database has none.
  FulltextSearchProvider* ftProvider = nullptr;
  // Set with the provider when its index is missing or marked; cleared by
  // the rebuild as it completes each object type.
  uint8_t ftRebuild = 0;
  // The ".xfp" package of a package database: one reference held, swapped
  // and filled under packageLock; null until opened.
  BmFilePackage* package = nullptr;
  std::mutex packageLock;
  StoreLock folderLock;  // held from HoldStorageFolder for the database's life

  // A database outside any registry (tests and the SQL storage's tests):
  // no spec, lists with the default capacities.
  explicit XmDb(const char* db_name);
  // The set-up of ObtainDb: lists with the registry's capacities.
  XmDb(XmDbRegistry* owner, const BmStr& db_name, XmDbSpec* db_spec);

  BmStr GetClassName() const override;
  // The script face (xm_db_script.cpp): the name as value, the member
  // tables of RegisterXmDbMembers, else BmObject's answers.
  [[nodiscard]] int GetValue(BmVariant* out) override;
  [[nodiscard]] int GetProperty(uint64_t atom, BmVariant* out) override;
  [[nodiscard]] int SetProperty(uint64_t atom, const BmVariant& value) override;
  [[nodiscard]] int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) override;

  // Brings the statistics up to date with the catalog list, at most once
  // per kStatsRefreshMs (counted from tick 0 for a new database); on every
  // call the listed entries take the record counts their catalogs know
  // (XmCatalog::KnownSize; a count above 2^32-1 is kept as 2^32-1); an
  // entry whose catalog cannot tell keeps what it had. Always 0.
  int RefreshCatalogStats();
  // A copy of the statistics, safe while a refresh appends.
  void CopyCatalogStats(std::vector<CatalogStatEntry>* out);

 private:
  static constexpr uint64_t kNoStatEntry = UINT64_MAX;
  uint64_t FindStatEntry(uint64_t atom, uint64_t* cursor);
  void AppendStatEntries();
  void UpdateStatCounts();

 public:

  // Appends doc to the shared documents unless it is listed already or the
  // list is full; true when it is listed afterwards. The list takes over
  // the caller's reference only when the answer is true and it was new
  // (*added).
  bool AddSharedDoc(XmDoc* doc, bool* added);

  // --- Package (xm_db_package.cpp).
  // Reads "<name>.xfp" from the data folder when it is there (or when the
  // data and design folders are the same text), else from the design
  // folder, and puts the loaded package into the slot. A slot that another
  // thread filled meanwhile is kept (0). On failure the slot stays empty,
  // so the next call tries again: the file layer's status, or Load's.
  [[nodiscard]] int OpenPackage();
  // The same from one given file (x-local reads "<name>.xfp" beside the
  // program); whichever open runs first fills the slot.
  [[nodiscard]] int OpenPackageFile(const BmStr& path);
  // The package in the slot with a reference for the caller, opened first
  // when the slot is empty.
  [[nodiscard]] int AcquirePackage(BmFilePackage** out);
  // Puts a script's package into the slot (a reference is added) and
  // releases the one held before; 3 for a database that is not a package
  // database.
  [[nodiscard]] int SetPackage(BmFilePackage* value);

  // --- The older object layout (legacy_object_folders.cpp).
  // Run once per process when the database is created: when
  // "objects/stat" holds a NEXT-DOC-ID above 4,000,000,000, moves the
  // documents of decimal folders above 40,000,000 to the hexadecimal
  // layout and removes "stat" on success. Always 0.
  int UpgradeLegacyObjectFolders();
  // Takes the lock of a data database's own folder (made first when
  // missing), which the plain documents, the block files and the index
  // below it share: a second process on the same folder is refused here,
  // before the upgrade or the clean-up below touch anything. 0 when held or
  // when the database keeps no data folder of its own (a design database,
  // a package, a store hook, a shared database of a data-service client);
  // 10 when another process holds it ("<folder> is in use by process
  // <pid>").
  [[nodiscard]] int HoldStorageFolder();
  // Clears the temporary files that killed writers left in the database's
  // folder (the atomic writer's, from before this process); none of them
  // holds anything a save acknowledged.
  void RemoveStaleWriterFiles();
  // Every decimal folder above 40,000,000 in listing order; the first
  // failure stops.
  [[nodiscard]] int MigrateLargeIdFolders();
  // The "NN.xml" files of one decimal folder to their hexadecimal places;
  // 13 for a name that is not decimal digits.
  [[nodiscard]] int MigrateLargeIdFolder(const BmStr& objects_dir, const BmStr& folder_name);

  // --- Object types (object_types.cpp).
  // Registers an object form with the object model; without it only a
  // bound store hook hears of the type (its "RegisterObjectType", whose
  // failure is the answer). Failures of the form's rules raise
  // "Unable to register object type <url>\r\n<error text>"; the type is
  // listed only when its catalog and provider exist.
  [[nodiscard]] int AddObjectType(XmForm* form);
  // The bound store hook's "RegisterObjectType": (database name, form)
  // when it declares two PARAMs, else (form). 0 without a bound hook.
  [[nodiscard]] int TellStoreHookOfType(XmForm* form);
  [[nodiscard]] int ResolveBaseObjectType(XmForm* form);
  [[nodiscard]] int InheritFromPrimaryObjectType(XmForm* form);
  // The type a catalog record stands for (its derived or primary type), or
  // null.
  ObjectTypeEntry* GetRecordPrimaryObjectType(XmElem* record);
  // Fills the type's catalog from its stored documents (file provider
  // layout); unopenable documents and failed records are logged to
  // "critical-error" and skipped. Clears needsRebuild when EndRebuild
  // succeeds.
  [[nodiscard]] int RebuildObjectTypeCatalog(ObjectTypeEntry* type);
  // Builds anew the secondary object of every matching stored primary
  // document; stale ones of non-matching primaries stay. 3 without a
  // registered primary type.
  [[nodiscard]] int BuildSecondaryObjects(ObjectTypeEntry* secondary);
  // Fills the entry's catalog and provider and lists the catalog.
  [[nodiscard]] int CreateObjectTypeStorage(ObjectTypeEntry* entry, XmForm* catalog_form);

  // The registered type of that name atom, or null.
  ObjectTypeEntry* FindObjectType(uint64_t name_atom) const;

  // --- Catalogs (catalog_registration.cpp).
  // The catalog of an explicit catalog form: the listed one of the form's
  // top-element name, else a new one of the database's kind (remote for a
  // shared database in LDS client mode, the store hook's, else a block
  // file at url or at x-local://<db>/catalogs/<name>.xdb), listed. *out is
  // borrowed from the list. One form yields one catalog, also when threads
  // register it at once. A full list fails the registration.
  [[nodiscard]] int RegisterCatalog(XmForm* form, const BmUrl& url, XmCatalog** out);
  // Lists catalog under the exclusive list lock; a full list raises and
  // leaves the caller's reference with the caller.
  [[nodiscard]] int ListCatalog(XmCatalog* catalog);
  // The listed catalog of that name atom, or null (no lock: a prefix of
  // the list is always valid).
  XmCatalog* FindCatalog(uint64_t name_atom) const;
  // A rebuild pass (catalog_rebuild.h); a and b go to the store hook.
  [[nodiscard]] int RebuildCatalogs(uint64_t a, uint64_t b);

 protected:
  ~XmDb() override;

 private:
  uint64_t Now() const;
};
