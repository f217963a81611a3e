// XmDbSpec: the settings record of one database, as far as storage reads
// it: the flags that say what the database is for, its own storage folder
// and the store hook's declaration.
//
// Owned by the database registry of the application (xm_db_registry.h),
// created by ObtainDbSpec and never removed while the process runs. The
// settings reader fills the flags at start-up; a script may later set the
// storage folder (HostDir), which is read without a lock like the rest.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

class BmObject;
class XmDbRegistry;
class XmDoc;
class XmFormElem;

// The hook functions of a store-hook document, in the order the binding
// looks them up (db_store_hook.h).
enum StoreHookFunction {
  kHookInit,
  kHookRegisterObjectType,
  kHookLoadUrl,
  kHookPutUrl,
  kHookPutUrlFromFile,
  kHookDeleteUrl,
  kHookPutDoc,
  kHookDeleteDoc,
  kHookBeginAtomicOperation,
  kHookCommitAtomicOperation,
  kHookRegisterCatalog,
  kHookGetAllObjects,
  kHookInvalidateCatalog,
  kHookRebuildAllCatalogsStart,
  kHookRebuildAllCatalogsFinish,
  kHookProcessCatalogRecord,
  kHookDeleteCatalogRecordsByKey,
  kHookLoadDoc,
  kHookLoadLargeField,
  kHookPutLargeField,
  kHookDeleteLargeField,
  kHookXQuery,
  kStoreHookFunctionCount
};

class XmDbSpec {
 public:
  BmStr name;
  bool design = false;  // DESIGN-DB (also PACKAGE-DB)
  bool data = false;    // DATA-DB (also SHARED-DB): may store data
  bool shared = false;  // SHARED-DB, SHARED-DATABASE
  bool fullText = false;
  bool package = false;
  bool useTrash = false;
  BmStr trashText;
  BmStr storageDir;  // DB-DIR or HostDir; empty: derived
  // DB-STORE-HOOK names the database (an empty URL only declares it).
  bool hookDeclared = false;
  bool hookDebug = false;
  // The hook document (one reference of the document list's, which keeps
  // it open) and its METHOD elements, set by BindDbStoreHook.
  XmDoc* hookDoc = nullptr;
  XmFormElem* hookMethods[kStoreHookFunctionCount] = {};
  // The object the hook's Init answered (one reference), or null.
  BmObject* hookObject = nullptr;

  // An empty record (XmDbSpec::Init).
  XmDbSpec() = default;
  XmDbSpec(const XmDbSpec&) = delete;
  XmDbSpec& operator=(const XmDbSpec&) = delete;
  // Releases the hook document and the hook object.
  ~XmDbSpec();

  // Shared databases are data databases too, whichever flag the settings
  // reader set.
  bool IsDataDb() const { return data || shared; }
  // A store hook is declared or bound.
  bool HasStoreHook() const { return hookDeclared || hookDoc != nullptr; }

  // The folder of the database's files: the own folder when set, else the
  // application's data folder (data databases) or design folder joined with
  // the database name.
  BmStr GetStorageDirectory(const XmDbRegistry& registry) const;
};
