/*
 * Plugs the two SQL storages into the table of storage kinds, pairing an open function, one
 * template instance per storage class, with a shared close function that deletes through
 * SqlStorage.
 */
#include "sql/sql_storage_kinds.h"

#include <new>

#include "sql/ms_sql_storage.h"
#include "sql/postgres_storage.h"
#include "storage/storage_provider_kinds.h"

namespace {

template <typename Storage>
int OpenSqlStorage(XmDb* db, const StorageConnectParams& params, XmStorageProvider** out) {
  auto* storage = new (std::nothrow) Storage();
  if (storage == nullptr) return 5;
  const uint32_t type = params.kind == kStoragePostgres ? kSqlDbPostgres : kSqlDbMsSql;
  if (int status = storage->Init(db, type, params.server, params.database, params.login,
                                 params.password, params.options)) {
    // The caller gets a storage only after Init succeeded; a failed one is freed here and *out
    // stays untouched.
    delete storage;
    return status;
  }
  *out = storage;
  return 0;
}

void CloseSqlStorage(XmStorageProvider* storage) { delete static_cast<SqlStorage*>(storage); }

}  // namespace

void RegisterSqlStorageKinds() {
  RegisterStorageProviderKind(kSqlStorageLayer, kStorageMsSql, &OpenSqlStorage<MsSqlStorage>,
                              &CloseSqlStorage);
  RegisterStorageProviderKind(kSqlStorageLayer, kStoragePostgres, &OpenSqlStorage<PostgresStorage>,
                              &CloseSqlStorage);
}
