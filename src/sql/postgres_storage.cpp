#include "sql/postgres_storage.h"

#include <new>

#include "sql/postgres_connector.h"

int PostgresStorage::InitDialect() {
  auto* pg = new (std::nothrow) PostgresConnector(this);
  if (pg == nullptr) return 5;
  delete connector;
  connector = pg;
  maxIdentifierLength = 63;
  isPostgres = true;
  wrapMultipleInRoot = true;
  usePagination = true;
  pageSize = 100000;
  return 0;
}
