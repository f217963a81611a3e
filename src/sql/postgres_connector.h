// PostgresConnector: the connector of PostgreSQL storage, over libpq.
//
// Statements go out with binary parameters and every result that is read
// comes back in binary format, so numbers, dates and arrays are decoded
// without text parsing (pg_value.h). All text exchanged with the server is
// UTF-8; placeholders are "$1", "$2", ...; date literals keep their zone.
//
// Connection text: libpq "keyword='value' " pairs, the options' pairs first
// in their order, then host and port (split from the server text at its
// last ':'), dbname, user and password. Every value is single-quoted with
// '\' and '\'' escaped, so no value (a password with a blank or a quote)
// can end its pair early or add keywords.
#pragma once

#include <cstdint>

#include "sql/sql_connector.h"

struct pg_conn;
struct pg_result;

// Sets standard_conforming_strings to on for the connection and checks that
// the server reports it so (RequireStandardStrings).
[[nodiscard]] int PinStandardStrings(pg_conn* conn);
// 0 when the server reports standard_conforming_strings on; otherwise
// raises "PostgreSQL connection refused: standard_conforming_strings is
// <value>".
[[nodiscard]] int RequireStandardStrings(pg_conn* conn);

// A libpq connection; handle is the PGconn.
class PgConnObject : public SqlConnObject {
 public:
  BmStr GetClassName() const override;
  void Close() override;
  pg_conn* Conn() const { return static_cast<pg_conn*>(handle); }

 protected:
  ~PgConnObject() override { Close(); }
};

// The recordset of this connector: a result read in binary format.
class PgResultObject : public BmObject {
 public:
  pg_result* pgResult = nullptr;  // owned; cleared with the object
  uint32_t rowCount = 0;          // fixed at creation
  uint32_t currentRow = 0;        // rowCount when past the last row

  explicit PgResultObject(pg_result* result);
  BmStr GetClassName() const override;

 protected:
  ~PgResultObject() override;
};

class PostgresConnector : public SqlConnector {
 public:
  explicit PostgresConnector(SqlStorage* owner);

  // Loads the client library first (its failure is returned). A server
  // text whose part after the last ':' is not one or more digits answers
  // 13 without a message.
  int SetOptions(uint32_t db_kind, const BmStr& server, const BmStr& database, const BmStr& login,
                 const BmStr& password, const BmStr& options) override;
  // Raises libpq's message as it stands (no prefix, no conversion). A
  // connection on which standard_conforming_strings cannot be pinned on is
  // closed and refused (PinStandardStrings).
  int Connect(SqlConnObject** out) override;
  // One statement per call (the server refuses stacked statements); a
  // statement that yields rows fails here. Every statement first checks
  // RequireStandardStrings, so a session that turned the setting off is
  // refused from then on.
  int Execute(SqlConnObject* connection, const BmStr& sql) override;
  // Parameters: strings (varchar), integers (int8) and JsBinary values
  // (bytea), all sent in binary; anything else raises "Query parameter type
  // is not supported".
  int ExecuteWithParams(SqlConnObject* connection, const BmStr& sql, const VariantArray& params,
                        BmObject** recordset) override;
  int OpenRecordset(SqlConnObject* connection, const BmStr& sql, BmObject** recordset) override;
  bool IsEOF(BmObject* recordset) override;
  int MoveFirst(BmObject* recordset) override;
  // 7 when already past the last row.
  int MoveNext(BmObject* recordset) override;
  // 7 and no move when the target is not a row (never lands on the end).
  int Move(BmObject* recordset, int64_t rows) override;
  // The column is matched by its exact name; "No such column: <name>".
  int GetField(BmObject* recordset, const BmStr& column, BmVariant* out) override;
  void CloseRecordset(BmObject* recordset) override;

 private:
  // "SQL query failed: " and the connection's message in the process code
  // page.
  int RaiseQueryFailed(pg_conn* conn) const;
};
