// MsSqlStorage: SQL storage in a Microsoft SQL Server database, through the
// ADO connector. The version-dependent switches (paging, XML-index
// strategy) are set by the server-version check of schema loading.
#pragma once

#include "base/bm_str.h"
#include "sql/sql_storage.h"

class MsSqlStorage : public SqlStorage {
 public:
  BmStr serverVersion;  // the server's product version; empty until checked

  // Creates the AdoDbConnector; full-text search of the server unless
  // "MSSQL-EXTERNAL-FT" is on; "SQL-IN-CLAUSE-LIMIT" (2000 when absent or
  // malformed); temporary-table batches of 1000. 0, or 5.
  [[nodiscard]] int InitDialect() override;
};
