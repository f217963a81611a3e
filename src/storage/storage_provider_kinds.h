// The table of database storage objects by kind: the SQL database kinds a
// configuration can name (0 Microsoft SQL Server, 1 Oracle, 2 PostgreSQL),
// each reached through one of two layers, the SQL storage layer or the ADO
// document storage.
//
// The folders that implement the layers register their kinds at start-up,
// before other threads run (the SQL storage layer: Microsoft SQL Server and
// PostgreSQL); tests register fakes and reset the table. Read without a
// lock. A kind nobody registered answers "No storage provider of this
// type".
#pragma once

#include <cstdint>

#include "base/bm_str.h"

class XmDb;
class XmStorageProvider;

enum StorageDbKind : uint32_t { kStorageMsSql = 0, kStorageOracle = 1, kStoragePostgres = 2 };
enum StorageLayer : uint32_t { kSqlStorageLayer = 0, kAdoDocStorage = 1 };

// What the configuration says about the database's server.
struct StorageConnectParams {
  uint32_t kind = kStorageMsSql;
  BmStr server;
  BmStr database;
  BmStr login;     // the SQL storage layer only
  BmStr password;  // the SQL storage layer only
  BmStr options;
};

// Makes and opens the storage of db; on success *out is the new object,
// which the caller makes the database's own storage. On failure nothing is
// left behind.
using OpenStorageFn = int (*)(XmDb* db, const StorageConnectParams& params,
                              XmStorageProvider** out);
// Destroys an object that open made.
using CloseStorageFn = void (*)(XmStorageProvider* storage);

// An opened storage object and the way to destroy it.
struct OpenedStorage {
  XmStorageProvider* provider = nullptr;
  CloseStorageFn close = nullptr;
};

void RegisterStorageProviderKind(StorageLayer layer, uint32_t kind, OpenStorageFn open,
                                 CloseStorageFn close);
void ResetStorageProviderKindsForTest();

// The registered constructor's answer, or 8 raised ("No storage provider of
// this type"); *out is filled on success only.
[[nodiscard]] int OpenStorageProvider(StorageLayer layer, XmDb* db,
                                      const StorageConnectParams& params, OpenedStorage* out);
