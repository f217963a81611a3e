// AdoDbConnector: the connector of MS SQL Server storage, driven through
// ADO automation objects ("ADODB.Connection", "ADODB.Command",
// "ADODB.Recordset") by member name over the script engine's automation
// bridge. The OLE DB provider is named in the connection text ("SQLOLEDB"
// unless the options name another). No ADO class is registered on this
// platform, so Connect fails with the automation layer's
// class-not-registered error unless a process registers one.
//
// Connection text: "name=value;" pairs, the options' pairs first as they
// stand, then Provider (when the options name none), Server, Database, and
// "User Id" with "Password", or "Integrated Security=SSPI" without a login
// (unless the options name it). A server, database, login or password that
// holds ';', a quote or outer blanks is written in double quotes with inner
// ones doubled, so it stays one value and adds no keywords.
//
// Placeholders are "?"; text goes to the server in the process code page;
// date literals are local time without a zone. Automation objects made
// inside an operation never outlive it; only the connection (inside its
// AdoDbConnObject) and a recordset leave one.
#pragma once

#include "sql/sql_connector.h"

class JsOleObject;

// An ADO connection; handle is its "ADODB.Connection" object (one
// reference). Close releases it; ADO closes the connection with its last
// reference.
class AdoDbConnObject : public SqlConnObject {
 public:
  BmStr GetClassName() const override;
  void Close() override;
  JsOleObject* Connection() const { return static_cast<JsOleObject*>(handle); }

 protected:
  ~AdoDbConnObject() override { Close(); }
};

class AdoDbConnector : public SqlConnector {
 public:
  explicit AdoDbConnector(SqlStorage* owner);

  int SetOptions(uint32_t db_kind, const BmStr& server, const BmStr& database, const BmStr& login,
                 const BmStr& password, const BmStr& options) override;
  // "Open" with the connection text; "SQL-COMMAND-TIMEOUT", when not 0,
  // becomes the connection's "CommandTimeout".
  int Connect(SqlConnObject** out) override;
  // A recordset the statement returns is released at once.
  int Execute(SqlConnObject* connection, const BmStr& sql) override;
  // Through an "ADODB.Command": strings go as adVarChar (200) with their
  // byte length, JsBinary values as adVarBinary (204) with theirs; any other
  // kind answers 3 before the command runs.
  int ExecuteWithParams(SqlConnObject* connection, const BmStr& sql, const VariantArray& params,
                        BmObject** recordset) override;
  // The "ADODB.Recordset" object itself, opened on the connection.
  int OpenRecordset(SqlConnObject* connection, const BmStr& sql, BmObject** recordset) override;
  // Never fails: a failing "EOF" is written to the main log as "EOF
  // failed: " and the error text, and counts as the end.
  bool IsEOF(BmObject* recordset) override;
  int MoveFirst(BmObject* recordset) override;
  int MoveNext(BmObject* recordset) override;
  int Move(BmObject* recordset, int64_t rows) override;
  // "Fields" with the name, or with the integer 0 for an empty name; a
  // field whose value cannot be read gives undefined and 0.
  int GetField(BmObject* recordset, const BmStr& column, BmVariant* out) override;
  // Releases the recordset; no "Close" is called.
  void CloseRecordset(BmObject* recordset) override;
};

// The process-wide "SQL-COMMAND-TIMEOUT" (seconds; 0 when absent or
// malformed).
int64_t SqlCommandTimeout();
