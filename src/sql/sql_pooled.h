// Scoped helpers of the storage operations: a pooled connection given back
// and a recordset closed on every path.
#pragma once

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "sql/sql_object_rows.h"
#include "sql/sql_storage.h"

class JsBinary;

// Holds one pooled connection from Acquire to the end of the scope. Named
// apart from the HTTP client's PooledConnection (net): two classes of one
// name with inline destructors in one program break the one-definition rule.
class SqlPooledConnection {
 public:
  explicit SqlPooledConnection(SqlStorage* storage) : storage_(storage) {}
  SqlPooledConnection(const SqlPooledConnection&) = delete;
  SqlPooledConnection& operator=(const SqlPooledConnection&) = delete;
  ~SqlPooledConnection() {
    if (connection_ != nullptr) storage_->ReleaseConnection(connection_);
  }
  [[nodiscard]] int Acquire() { return storage_->AcquireConnection(&connection_); }
  SqlConnObject* get() const { return connection_; }

 private:
  SqlStorage* storage_;
  SqlConnObject* connection_ = nullptr;
};

// A query's recordset, closed with the scope.
class SqlRows {
 public:
  explicit SqlRows(SqlStorage* storage) : storage_(storage) {}
  SqlRows(const SqlRows&) = delete;
  SqlRows& operator=(const SqlRows&) = delete;
  ~SqlRows() { Close(); }
  [[nodiscard]] int Open(SqlConnObject* connection, const BmStr& sql) {
    return storage_->QueryRows(connection, sql, &rows_);
  }
  void Close() {
    if (rows_ != nullptr) storage_->connector->CloseRecordset(rows_);
    rows_ = nullptr;
  }
  bool IsEOF() const { return storage_->connector->IsEOF(rows_); }
  [[nodiscard]] int MoveNext() { return storage_->connector->MoveNext(rows_); }
  BmObject* get() const { return rows_; }

 private:
  SqlStorage* storage_;
  BmObject* rows_ = nullptr;
};

// Runs sql with binary as its one parameter.
[[nodiscard]] int ExecWithBinary(SqlStorage* storage, SqlConnObject* connection, const BmStr& sql,
                                 JsBinary* binary);
