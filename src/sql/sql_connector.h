// SqlConnector: the one object through which a SQL storage reaches its
// database server, and SqlConnObject, one open connection.
//
// A connector hides the client technology (the PostgreSQL client library,
// ADO automation objects). The storage writes SQL in its own dialect and
// hands it over; the connector opens connections, runs statements, walks
// result sets and turns column values into BmVariants. The pool, the query
// log and all SQL text belong to the storage.
//
// Threads: a connector is shared by every thread of its storage and holds
// no lock. SetOptions runs once, before the storage is used; afterwards only
// connectionString and the constants are read. A connection and a recordset
// are used by one thread at a time (the pool records the holder).
//
// Statuses: 0; 3 not supported; 7 end of data; 8 raised (the text is in the
// thread's current error); 13 invalid format. A failed statement leaves the
// connection usable; intermediate objects are released on every path.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "base/bm_variant.h"

class NameValueList;
class SqlStorage;

// One open client connection; reference-counted, count 1 at creation.
class SqlConnObject : public BmObject {
 public:
  uint64_t lastUsedTick = 0;   // written by the pool: last hand-out or return
  uint64_t ownerThreadId = 0;  // written by the pool: the holder, 0 while idle
  void* handle = nullptr;      // the client's connection; null once closed

  // Closes the client connection and clears handle; a second call does
  // nothing. Subclasses also call it from their destructors.
  virtual void Close() = 0;

 protected:
  ~SqlConnObject() override = default;
};

class SqlConnector {
 public:
  // Null only for a connector made without a storage; SetOptions then
  // refuses.
  SqlStorage* storage = nullptr;
  // 0: "?" for every parameter; 1: "$" and the 1-based number.
  uint32_t placeholderStyle = 0;
  // The code page of text exchanged with the server; 0 = the process code
  // page, no conversion.
  uint64_t textCodePage = 0;
  // Date literals keep their zone (true) or are written in local time.
  bool zoneInDateLiterals = false;
  // Built by SetOptions, used by every Connect.
  BmStr connectionString;

  virtual ~SqlConnector() = default;

  // Builds connectionString from the texts and the options ("name=value"
  // pairs separated by ";"); empty texts are left out. db_kind is the
  // storage's database kind, unused by the connectors. Raises "Storage has
  // not been set" or "Invalid connection options"; connectionString is
  // unchanged on any failure.
  [[nodiscard]] virtual int SetOptions(uint32_t db_kind, const BmStr& server, const BmStr& database,
                                       const BmStr& login, const BmStr& password,
                                       const BmStr& options) = 0;
  // A new connection (count 1, the caller's) from connectionString; on
  // failure nothing is returned and the client's message is raised.
  [[nodiscard]] virtual int Connect(SqlConnObject** out) = 0;
  // Closes the connection and drops the caller's reference.
  virtual void Disconnect(SqlConnObject* connection);
  // One statement that returns no rows.
  [[nodiscard]] virtual int Execute(SqlConnObject* connection, const BmStr& sql) = 0;
  // One statement whose placeholders are bound, in order, to params
  // (strings and binary values; see each connector for other kinds). With
  // recordset given the statement must yield rows, returned there.
  [[nodiscard]] virtual int ExecuteWithParams(SqlConnObject* connection, const BmStr& sql,
                                              const VariantArray& params, BmObject** recordset) = 0;
  // The rows of a query, positioned on the first row; the caller owns the
  // recordset and hands it back through CloseRecordset.
  [[nodiscard]] virtual int OpenRecordset(SqlConnObject* connection, const BmStr& sql,
                                          BmObject** recordset) = 0;
  // True when no row is current.
  virtual bool IsEOF(BmObject* recordset) = 0;
  [[nodiscard]] virtual int MoveFirst(BmObject* recordset) = 0;
  [[nodiscard]] virtual int MoveNext(BmObject* recordset) = 0;
  [[nodiscard]] virtual int Move(BmObject* recordset, int64_t rows) = 0;
  // The current row's value of the named column (empty name: the first
  // column); a database NULL gives null. An object value carries one
  // reference for the caller.
  [[nodiscard]] virtual int GetField(BmObject* recordset, const BmStr& column, BmVariant* out) = 0;
  virtual void CloseRecordset(BmObject* recordset) = 0;

  // Parses the options text into list: pairs separated by ";", "=" between
  // name and value, blanks allowed in names, values as they stand. A piece
  // without "=" or with an empty name is no such pair and raises "Invalid
  // connection options".
  [[nodiscard]] static int ParseConnectionOptions(const BmStr& options, NameValueList* list);

 protected:
  // "Storage has not been set" unless storage is set.
  [[nodiscard]] int CheckStorageSet() const;
};
