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
};
