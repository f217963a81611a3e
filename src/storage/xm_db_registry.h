// XmDbRegistry: an application's databases and their settings records.
//
// The application (a higher folder) holds one as a member and makes it the
// calling thread's registry through StorageAppHooks::current_db_registry;
// without the hook one process-wide registry serves every thread. Databases
// and records are created on first use of a name and kept until the
// registry goes; the registry holds one reference on each database.
//
// Thread safety: one lock guards both lists. A found database or record is
// used after the lock is left; neither is ever removed, so the pointer
// stays valid. The folders and capacities are set at start-up, before other
// threads run, and read without a lock.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/bm_str.h"
#include "base/t_array.h"

class XmDb;
class XmDbSpec;

class XmDbRegistry {
 public:
  BmStr designDir;  // "design_dir"; empty: the program's folder
  BmStr dataDir;    // "data_dir"
  // Capacities of every new database's lists (0: the default 1024), from
  // MAX-SHARED-DOCS-SIZE and MAX-CATALOGS-SIZE.
  uint64_t maxSharedDocs = 0;
  uint64_t maxCatalogs = 0;

  XmDbRegistry();
  XmDbRegistry(const XmDbRegistry&) = delete;
  XmDbRegistry& operator=(const XmDbRegistry&) = delete;
  ~XmDbRegistry();

  // The database of name (exact bytes), created with its settings record
  // when new; borrowed. 0, or 5 when memory runs out.
  [[nodiscard]] int ObtainDb(const BmStr& name, XmDb** out);
  // The listed database of name, or null; nothing is created.
  XmDb* FindDb(const BmStr& name);
  // The settings record of name, created and listed when missing; null
  // only when memory runs out.
  XmDbSpec* ObtainDbSpec(const BmStr& name);
  // The record of name (exact, case-sensitive), or null.
  XmDbSpec* FindDbSpec(const BmStr& name);

  // The databases in creation order (a snapshot of the count; entries
  // never move).
  uint64_t DbCount();
  XmDb* DbAt(uint64_t i);

  // Reads MAX-SHARED-DOCS-SIZE and MAX-CATALOGS-SIZE from GlobalSettings.
  void ReadListSettings();

 private:
  XmDbSpec* FindSpecLocked(const BmStr& name);
  XmDbSpec* ObtainSpecLocked(const BmStr& name);

  std::mutex lock_;
  TArray<XmDb*> dbs_;
  TArray<XmDbSpec*> specs_;
};

struct StorageAppHooks {
  // The calling thread's application's registry. Unset: the process-wide
  // one.
  XmDbRegistry* (*current_db_registry)() = nullptr;
  // The application has loaded its specification (short storages write
  // every change from then on). Unset: loaded.
  bool (*app_spec_loaded)() = nullptr;
};

StorageAppHooks& GetStorageAppHooks();

bool AppSpecLoaded();

// The calling thread's registry (never null).
XmDbRegistry& CurrentDbRegistry();

// LDS client mode is the documents folder's LdsClientMode()
// (documents/document_hooks.h), which the application answers.
