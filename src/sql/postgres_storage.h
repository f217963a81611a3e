// PostgresStorage: SQL storage in a PostgreSQL database, through the libpq
// connector. Identifiers are limited to 63 bytes, the instances of a
// MULTIPLE element kept in one XML column are wrapped in "<root>", and
// catalog enumerations read pages of 100000 rows.
#pragma once

#include "sql/sql_storage.h"

class PostgresStorage : public SqlStorage {
 public:
  // Creates the PostgresConnector and sets the PostgreSQL dialect fields;
  // always 0 unless memory runs out (5).
  [[nodiscard]] int InitDialect() override;
  // PostgreSQL's own spellings ("character varying", "timestamp with time
  // zone", ...), then the storage's table.
  bool FindColumnType(const BmStr& name, uint32_t* code) const override;
  // One IndexSpec (name only) per index of the connection's current
  // schemas.
  [[nodiscard]] int ListTableIndexes(SqlConnObject* connection, SqlSchemaCache* cache) override;
};
