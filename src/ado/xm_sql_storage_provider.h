// XmSqlStorageProvider: the storage of a database whose object documents,
// static URLs and large fields live in tables of Microsoft SQL Server or
// Oracle, reached through ADO automation objects ("ADODB.Connection",
// "ADODB.Command", "ADODB.Recordset") over the script engine's automation
// bridge. No ADODB class is registered on this platform, so a configured
// storage of this kind fails at opening with the user error of
// "errors.unable_to_open_sql_db" unless a process registers one.
//
// The provider holds no connection: every operation opens its own and
// releases it when done. It is made once at start-up and its fields are
// only read afterwards, so request threads share it without a lock.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "base/t_array.h"
#include "ado/sql_column_defs.h"
#include "documents/xm_storage_provider.h"

class BmBlock;
class BmObject;
class BmUrl;
class TFile;
class JsOleObject;
class XmCatalog;
class XmDb;
class XmDoc;
class XmElem;
class XmForm;
class XmFormElem;
struct DocLoadOptions;
struct XQueryRequest;

enum SqlDialect : uint32_t { kSqlDialectMsSql = 0, kSqlDialectOracle = 1 };

// One index to make: key columns ascending, included columns (none: no
// INCLUDE clause).
struct SqlIndexDef {
  BmStr Name;
  std::vector<BmStr> KeyColumns;
  std::vector<BmStr> IncludeColumns;
};

// The columns of one table that carry an XML schema collection.
struct XmlSchemaUsage {
  BmStr Table;
  std::vector<BmStr> Columns;
};

class XmSqlStorageProvider final : public XmStorageProvider {
 public:
  XmSqlStorageProvider(XmDb* db, uint32_t dialect) : database(db), dialect(dialect) {}

  XmDb* database = nullptr;  // not owned
  uint32_t dialect = kSqlDialectMsSql;
  BmStr connectionString;
  // Read while opening (MS SQL), only read afterwards.
  std::vector<XmlSchemaUsage> XmlSchemaUsages;

  // --- Opening (xm_sql_storage_provider.cpp) ---
  // Connects once and makes sure the full-text catalog exists. A failing
  // connection raises the user error "errors.unable_to_open_sql_db" with
  // the failure inside (8).
  [[nodiscard]] int OpenDatabase();
  // MS SQL: creates the catalog named by "SQL-FT-CATALOG-NAME" (else
  // "FT_Catalog") as the default one unless it exists. Oracle: nothing.
  [[nodiscard]] int EnsureFtCatalog(BmObject* connection);
  // The object type's table, its indexes and its XML schema collections
  // brought in line with the form, on a connection of the run's own.
  [[nodiscard]] int PrepareCatalogStorage(XmForm* form) override;
  // An XmSqlCatalog over the type's table (xm_sql_catalog.cpp).
  [[nodiscard]] int CreateCatalog(XmDb* db, XmForm* catalog_form, XmCatalog** out) override;
  // A catalog FLWOR as one SELECT over the catalog's table (ado_xquery.cpp):
  // the tests the server can answer become its WHERE, the rest of the
  // where and the order stay with the FLWOR, run in memory over the rows.
  [[nodiscard]] int XQuery(XQueryRequest* query, XmCatalog* catalog, BmObject** out) override;

  // --- Object tables (sql_object_tables.cpp) ---
  void BuildObjectColumns(const XmForm* form, SqlColumnDefArray* columns) const;
  // The wanted columns of "(qarso_static_urls)" or "(qarso_large_fields)".
  void BuildFixedColumns(const char* table, SqlColumnDefArray* columns) const;
  // The table with its key, its IX_ indexes and (MS SQL) its full-text
  // index; the first failing statement's status, what ran stays.
  [[nodiscard]] int CreateSqlTable(BmObject* connection, const BmStr& table,
                                   const SqlColumnDefArray& columns) const;

  // --- Table synchronisation (ado_table_sync.cpp) ---
  // Creates a missing table; adds new columns (MS SQL), reports changed
  // types, releases NOT NULL of columns the list lacks, makes a missing
  // full-text index. Nothing is dropped or retyped.
  [[nodiscard]] int SyncSqlTable(BmObject* connection, const BmStr& table,
                                 const SqlColumnDefArray& wanted) const;
  [[nodiscard]] int AddSqlColumns(BmObject* connection, const BmStr& table,
                                  const SqlColumnDefArray& added) const;
  [[nodiscard]] int ReleaseNotNullColumns(BmObject* connection, const BmStr& table,
                                          const SqlColumnDefArray& columns) const;

  // --- Indexes (ado_indexes.cpp) ---
  [[nodiscard]] int CreateSqlIndex(BmObject* connection, const BmStr& table,
                                   const SqlIndexDef& index) const;
  // The missing IX_ and IXC_ indexes of the form's top-level elements; 3
  // on Oracle when an element asks for one.
  [[nodiscard]] int SyncObjectIndexes(BmObject* connection, const BmStr& table,
                                      const XmForm* form) const;

  // --- XML schema collections (ado_xml_schemas.cpp); MS SQL only ---
  [[nodiscard]] int LoadXmlSchemaUsage(BmObject* connection);
  [[nodiscard]] int SyncXmlSchemas(BmObject* connection, const BmStr& table,
                                   const XmForm* form) const;
  [[nodiscard]] int SetColumnXmlSchema(BmObject* connection, const BmStr& table,
                                       const XmFormElem* element) const;

  // --- Object documents (ado_object_docs.cpp) ---
  // "x-db-obj" URLs are rows of their type's table (the plural of the
  // type name); other URLs are static URL entries.
  [[nodiscard]] int LoadDoc(XmDoc* doc, const DocLoadOptions& options) override;
  [[nodiscard]] int PutDoc(XmDoc* doc) override;
  [[nodiscard]] int DeleteDoc(const BmUrl& url, XmDoc* doc, uint8_t strict) override;
  // Binds doc to its registered type's form and fills it from the row of
  // its id: 4 without a row (no form bound); "Unregistered object type:
  // '<type>'" (8) before any query for a type the database lacks.
  [[nodiscard]] int RsExtractRecordData(XmDoc* doc);
  // A probe, then one INSERT or UPDATE of the stored children, the
  // MULTIPLE columns and "(ft_extra)"; a HIER form's parent is marked after
  // a successful save.
  [[nodiscard]] int PutObjectDoc(XmDoc* doc);
  // A missing row is no error; doc (may be null) of a HIER form updates its
  // parent's flag.
  [[nodiscard]] int DeleteObjectDoc(const BmUrl& url, XmDoc* doc);
  // " WHERE " + the quoted "id" + " = " + the id's literal.
  BmStr ObjectKeyCondition(const BmVariant& id) const;

  // --- Static URLs (ado_static_urls.cpp) ---
  // Rows of "(qarso_static_urls)" by URL path; the bytes always travel as
  // one binary parameter. LoadUrl answers 4 without a row, out untouched.
  [[nodiscard]] int LoadUrl(const BmUrl& url, BmBlock* out) override;
  [[nodiscard]] int PutUrl(const BmUrl& url, const BmBlock& data) override;
  // A column of the two fixed tables where the statement names it as a
  // plain word: quoted on Oracle, whose tables keep quoted names.
  BmStr FixedColumn(const char* name) const;
  // Documents at plain URLs, stored as their XML text.
  [[nodiscard]] int LoadUrlDoc(XmDoc* doc, const DocLoadOptions& options);
  [[nodiscard]] int PutUrlDoc(XmDoc* doc);
  [[nodiscard]] int DeleteUrlDoc(const BmUrl& url);

  // --- Large fields (ado_large_fields.cpp) ---
  // Rows of "(qarso_large_fields)" by field id, the id written as one
  // signed literal everywhere; 4 for a missing id on load.
  [[nodiscard]] int LoadLargeField(const BmUrl& doc_url, uint64_t id, const BmStr& content_type,
                                   uint64_t size, BmBlock* out) override;
  // id 0: a new random id. An object URL with an integer id fills doc_id,
  // any other URL doc_url_path; "text/html" content keeps its plain text.
  [[nodiscard]] int PutLargeField(const BmUrl& doc_url, const BmStr& path, uint64_t id,
                                  TFile* stream, const BmStr& content_type,
                                  uint64_t* new_id) override;
  [[nodiscard]] int DeleteLargeField(const BmUrl& doc_url, uint64_t id) override;
  // " WHERE " + the "id" column + " = " + the id as a signed literal.
  BmStr LargeFieldKey(uint64_t id) const;

  // --- ADO access (ado_access.cpp) ---
  // Every statement goes to the "sql-query" log first and is the thread's
  // activity while it runs when slow-request tracing is on.
  // A new open connection with its own reference for the caller.
  [[nodiscard]] int OpenAdoConnection(JsOleObject** out) const;
  // A failure also writes "BAD SQL: " and the statement to the console.
  [[nodiscard]] static int ExecSql(BmObject* connection, const BmStr& sql);
  // "?" markers bound in order to texts and JsBinary values (3 for any
  // other kind, nothing run).
  [[nodiscard]] static int ExecSqlWithParams(BmObject* connection, const BmStr& sql,
                                             const VariantArray& params);
  // A recordset on its first row; connection may be null. No "BAD SQL: "
  // line: callers decide whether a failing query is worth one.
  [[nodiscard]] static int OpenRecordset(BmObject* connection, const BmStr& sql, JsOleObject** out);

  // --- SQL text of the dialect (sql_dialect_text.cpp) ---
  // [name] on MS SQL; on Oracle "name" cut to 30 bytes; the closing
  // character inside is doubled.
  BmStr ShortenIdentifier(const BmStr& name) const;
  // The select list of a record form's columns (methods and TEMP fields
  // left out, filter empty: every field), each prefixed by prefix + ".";
  // on Oracle MULTIPLE and record columns read as text under their names.
  BmStr BuildFieldExpr(const XmFormElem* record, const TArray<uint64_t>& filter,
                       const BmStr& prefix) const;
  BmStr VarcharType(uint64_t length) const;
  // " WITH (NOLOCK)" on MS SQL while the setting "SQL-NOLOCK" is absent or
  // on, else "": catalog reads that may skip shared locks.
  const char* NoLockSuffix() const;
  // "AS name" on MS SQL, the name alone on Oracle.
  BmStr FormatColumnAlias(const BmStr& name) const;
  // NULL, a quoted string with quotes doubled, digits, the real text,
  // 'true'/'false' (MS SQL) or 1/0 (Oracle), a date (NULL for invalid
  // dates, without month or in 1752 and earlier).
  BmStr FormatSqlLiteral(const BmVariant& value) const;
  // Appends the literal of an element's stored value to out: a record as
  // its XML text ('' when it holds nothing), a date by its time flags.
  [[nodiscard]] int ElemToSqlLiteral(XmElem* element, BmBlock* out) const;
};

// Makes the provider of db, builds its connection text from the options'
// pairs followed by "Server" and "Database" (when given), and opens it. On
// success *out is the provider and the decimal-id switch is on; on failure
// nothing is left behind ("Invalid connection options" for options that
// do not parse).
[[nodiscard]] int CreateXmSqlStorageProvider(XmDb* db, uint32_t dialect, const BmStr& server,
                                             const BmStr& database, const BmStr& options,
                                             XmSqlStorageProvider** out);

// Recordset reading; the automation failure is the thread's error.
// EOF read strictly: a value that cannot be read is the failure, so no
// caller takes a broken recordset for the end of its rows.
[[nodiscard]] int AdoRsReadEof(BmObject* recordset, bool* eof);
[[nodiscard]] int AdoRsMoveFirst(BmObject* recordset);
[[nodiscard]] int AdoRsMoveNext(BmObject* recordset);
[[nodiscard]] int AdoRsMove(BmObject* recordset, int64_t rows);
// The column of the current row; an empty name reads the first column. A
// value that cannot be read fails the call.
[[nodiscard]] int AdoRsGetField(BmObject* recordset, const BmStr& column, BmVariant* out);
[[nodiscard]] int AdoRsGetFieldText(BmObject* recordset, const BmStr& column, BmStr* out);
// Fills record from the current row, field by field in form order (the
// filter's fields only when it is not empty; methods and TEMP fields never).
// A value the field refuses is logged and skipped; a column that cannot be
// read and XML that does not parse end it with their status.
[[nodiscard]] int AdoRsExtractRecord(BmObject* recordset, const TArray<uint64_t>& filter,
                                     XmElem* record);
// The "data" column of the first row of sql into out, read in chunks of
// 1024 bytes: 0 (out empty for NULL), 4 without a row (out untouched, no
// log line); any other failure is logged as "ReadBlob() failed: ".
[[nodiscard]] int ReadBlob(BmObject* connection, const BmStr& sql, BmBlock* out);

// The columns the server describes for table; an empty list when the
// table does not exist. MS SQL: INFORMATION_SCHEMA, a field that cannot be
// read fails the read. Oracle: the table's DDL text parsed, 13 when it has
// no readable column list.
[[nodiscard]] int ReadMsSqlColumns(BmObject* connection, const BmStr& table,
                                   SqlColumnDefArray* out);
[[nodiscard]] int ReadOracleColumns(BmObject* connection, const BmStr& table,
                                    SqlColumnDefArray* out);
// MS SQL probes: 0 present, 4 absent, else the failure.
[[nodiscard]] int FindSqlIndex(BmObject* connection, const BmStr& name);
[[nodiscard]] int FindFullTextIndex(BmObject* connection, const BmStr& table);
// The full-text index over the columns marked for it (none: nothing runs),
// keyed on the table's primary key.
[[nodiscard]] int CreateFullTextIndex(BmObject* connection, const BmStr& table,
                                      const SqlColumnDefArray& columns);

// Registers the provider for MS SQL Server and Oracle with the ADO
// document storage layer, and the ADO side of a database's SqlConnection
// and RunSql. Start-up only.
void InstallAdo();
