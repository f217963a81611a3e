// Column lists of the ADO document storage's tables: what a table should
// have (from a form or fixed) and what the server says it has. The first
// column of a list is the table's primary key.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/t_array.h"
#include "sql/sql_text_rules.h"

struct SqlColumnDef {
  BmStr Name;        // unquoted, case kept
  BmStr Type;        // as written in DDL: "bigint", "varchar(MAX)", "xml" ...
  BmStr Constraint;  // empty or "NOT NULL"
  bool Indexed = false;
  bool FullText = false;  // MS SQL's full-text index takes the column
};

// Owns its records.
class SqlColumnDefArray {
 public:
  SqlColumnDefArray() = default;
  SqlColumnDefArray(const SqlColumnDefArray&) = delete;
  SqlColumnDefArray& operator=(const SqlColumnDefArray&) = delete;
  ~SqlColumnDefArray() { Free(); }

  uint64_t count() const { return items.count; }
  SqlColumnDef& operator[](uint64_t i) { return *items[i]; }
  const SqlColumnDef& operator[](uint64_t i) const { return *items[i]; }

  void Free();
  // A new all-empty record at the end.
  [[nodiscard]] int Append(SqlColumnDef** out);
  [[nodiscard]] int AppendCopy(const SqlColumnDef& column);
  // Makes this list a copy of source.
  [[nodiscard]] int Assign(const SqlColumnDefArray& source);
  void RemoveAt(uint64_t i) { items.RemoveAt(i); }

 private:
  TArray<SqlColumnDef*> items;
};

// The table name without its first "(" and first ")": key and index names
// are made from it.
BmStr SqlTableBaseName(const BmStr& table);
