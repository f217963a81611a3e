// XmDbRegistry: an application's databases and their settings records.
//
// The application (a higher folder) holds one as a member and makes it the
// calling thread's registry through StorageAppHooks::current_db_registry;
// without the hook one process-wide registry serves every thread. Databases
// and records are created on first use of a name and kept until the
// registry goes; the registry holds one reference on each database.
//
// Thread safety: one reader-writer lock guards both lists: look-ups share
// it, creation takes it alone. A found database or record is used after the
// lock is left; neither is ever removed, so the pointer stays valid. The
// folders and capacities are set at start-up, before other threads run, and
// read without a lock.
//
// A new database is set up further (StorageAppHooks::set_up_new_db) by the
// one call that created it, after the lock is left: threads that find the
// database meanwhile get it at once, as the application's start-up of a
// database (its store hook's "Init", its full-text index) is not a
// condition of its use.
#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>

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
  // The most databases the registry lists (DB-CACHE-SIZE); 0: no limit.
  uint64_t maxDbs = 0;
  // The application that holds the registry (not counted); null for the
  // process-wide one.
  void* owner = nullptr;

  XmDbRegistry();
  XmDbRegistry(const XmDbRegistry&) = delete;
  XmDbRegistry& operator=(const XmDbRegistry&) = delete;
  ~XmDbRegistry();

  // The database of name (exact bytes), created with its settings record
  // when new; borrowed. 0, 5 when memory runs out, 8 raised when the list
  // is full (maxDbs), or the failure of set_up_new_db, answered only to the
  // caller that created the database (it stays listed). *created, when
  // given, tells that this call made it.
  [[nodiscard]] int ObtainDb(const BmStr& name, XmDb** out, bool* created = nullptr);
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

  // The settings records in creation order (a snapshot of the count;
  // entries never move).
  uint64_t SpecCount();
  XmDbSpec* SpecAt(uint64_t i);

  // Reads MAX-SHARED-DOCS-SIZE and MAX-CATALOGS-SIZE from GlobalSettings.
  void ReadListSettings();

 private:
  XmDbSpec* FindSpecLocked(const BmStr& name);
  XmDb* FindDbLocked(const BmStr& name) const;
  XmDbSpec* ObtainSpecLocked(const BmStr& name);

  std::shared_mutex lock_;
  TArray<XmDb*> dbs_;
  TArray<XmDbSpec*> specs_;
};

struct StorageAppHooks {
  // The calling thread's application's registry. Unset: the process-wide
  // one.
  XmDbRegistry* (*current_db_registry)() = nullptr;
  // Runs once for each database a registry creates, outside the registry's
  // lock, on the creating thread; its failure goes to that caller only.
  // Unset: nothing more to do.
  int (*set_up_new_db)(XmDb* db) = nullptr;
  // The application has loaded its specification (short storages write
  // every change from then on). Unset: loaded.
  bool (*app_spec_loaded)() = nullptr;
  // The current application's default database (DEFAULT-DATABASE). Unset:
  // "data".
  BmStr (*default_db_name)() = nullptr;
  // The current application's file access is restricted: its database
  // URLs may not leave their folders through links. Unset: not restricted.
  bool (*restricted_file_access)() = nullptr;
};

StorageAppHooks& GetStorageAppHooks();

bool AppSpecLoaded();
// The hook's name, else "data".
BmStr DefaultDbName();

// The calling thread's registry (never null).
XmDbRegistry& CurrentDbRegistry();

// LDS client mode is the documents folder's LdsClientMode()
// (documents/document_hooks.h), which the application answers.
