#include "sql/ms_sql_storage.h"

#include <new>

#include "sql/ado_db_connector.h"
#include "util/global_settings.h"

int MsSqlStorage::InitDialect() {
  auto* ado = new (std::nothrow) AdoDbConnector(this);
  if (ado == nullptr) return 5;
  delete connector;
  connector = ado;
  sqlFullText = !IsGlobalSettingOn("MSSQL-EXTERNAL-FT");
  isMsSql = true;
  int64_t limit = 0;
  inClauseLimit = GlobalSettings.GetInt("SQL-IN-CLAUSE-LIMIT", &limit) == 0
                      ? static_cast<uint32_t>(limit)
                      : 2000;
  tempTableBatchSize = 1000;
  return 0;
}
