// SqlStorage: the storage provider of a database kept in Microsoft SQL
// Server (MsSqlStorage) or PostgreSQL (PostgresStorage) tables.
//
// One object per database configured for SQL storage; the database holds it
// as its own storage. It owns the connector that talks to the server, a pool
// of open connections and the dialect settings that every piece of SQL text
// consults. Init reads the pool settings, sets the dialect up (InitDialect,
// which creates the connector) and hands the connection settings to the
// connector; schema loading, its last step, joins it with the schema cache.
//
// The pool: connections are handed out from the front of the idle list (the
// one returned longest ago first, even when it is past the idle time-out)
// and returned to its end. Idle connections older than idleTimeoutMs are
// closed by pruning, which runs at every hand-out from the pool and every
// return; there is no timer. poolSize bounds only the idle list (negative:
// no bound); the active list has no limit.
//
// Threads: any thread acquires and releases connections; a connection
// belongs to its holder until returned. idleLock and activeLock are never
// held together; Connect and Disconnect run outside both. The settings and
// dialect fields are written by Init (and the first connection's version
// check) and read without locks afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "base/t_array.h"
#include "sql/sql_connector.h"
#include "sql/sql_schema_cache.h"
#include "sql/sql_text_rules.h"
#include "storage/object_names.h"
#include "storage/xm_storage_provider.h"

class BmBlock;
class TFile;
class XmCatalog;
class XmDb;
class XmDoc;
struct DocLoadOptions;
class XmElem;
class XmForm;
class XmFormElem;

enum SqlDbType : uint32_t { kSqlDbMsSql = 0, kSqlDbPostgres = 2 };

// One row of a table of server type names and their column type codes.
struct SqlTypeName {
  const char* name;
  uint32_t code;
};

// The code of name in table, compared exactly (case included).
template <size_t N>
bool FindSqlTypeName(const SqlTypeName (&table)[N], const BmStr& name, uint32_t* code) {
  for (const SqlTypeName& entry : table) {
    if (strlen(entry.name) == name.length && memcmp(entry.name, name.Text(), name.length) == 0) {
      *code = entry.code;
      return true;
    }
  }
  return false;
}

class SqlStorage : public XmStorageProvider {
 public:
  bool sqlFullText = false;
  XmDb* db = nullptr;  // not owned
  uint32_t dbType = kSqlDbMsSql;
  SqlConnector* connector = nullptr;  // owned; made by InitDialect
  bool poolEnabled = true;
  int32_t poolSize = 5;
  uint64_t idleTimeoutMs = 25000;
  TArray<SqlConnObject*> idleConnections;  // oldest return first
  std::recursive_mutex idleLock;
  TArray<SqlConnObject*> activeConnections;
  std::recursive_mutex activeLock;
  uint32_t maxIdentifierLength = 0;  // 0: no limit
  bool isPostgres = false;
  bool isMsSql = false;
  bool wrapMultipleInRoot = false;
  bool useXmlSchemas = false;
  bool useXmlIndexes = false;
  bool useSelectiveXmlIndexes = false;
  uint32_t inClauseLimit = 0;  // 0: no limit
  uint32_t tempTableBatchSize = 0;
  bool usePagination = false;
  uint32_t pageSize = 1000;
  SqlSchemaCache schemaCache;

  // The millisecond tick count of the pool; tests put a clock of their own.
  uint64_t (*tickCount)() = nullptr;

  SqlStorage();
  SqlStorage(const SqlStorage&) = delete;
  SqlStorage& operator=(const SqlStorage&) = delete;
  // Closes the idle connections and deletes the connector. Connections
  // still handed out are their holders' to release.
  virtual ~SqlStorage();

  // Once, right after construction. Reads "SQL-CONN-POOL-SIZE" and
  // "SQL-CONN-POOL-IDLE-TIMEOUT" (seconds) from the process-wide settings
  // (a missing or malformed value keeps the default), then InitDialect and
  // the connector's SetOptions; their failing status is returned unchanged.
  [[nodiscard]] int Init(XmDb* database_object, uint32_t type, const BmStr& server,
                         const BmStr& database, const BmStr& login, const BmStr& password,
                         const BmStr& options);

  // A connection for the caller, who returns it through ReleaseConnection
  // on every path. A failing Connect raises "Unable to connect to SQL
  // database" with the connector's error inside.
  [[nodiscard]] int AcquireConnection(SqlConnObject** out);
  void ReleaseConnection(SqlConnObject* connection);

  // Statements on a connection the caller holds. Each writes the statement
  // to the log "sql-query" (when registered) and, on failure, "BAD SQL: "
  // with the statement and then the error's full text to the console log;
  // the status and the raised error go back to the caller unchanged.
  [[nodiscard]] int ExecSql(SqlConnObject* connection, const BmStr& sql);
  // Parameters as the connector takes them (strings and binary values).
  [[nodiscard]] int ExecSqlWithParams(SqlConnObject* connection, const BmStr& sql,
                                      const VariantArray& params);
  // The caller reads the recordset through the connector and hands it back
  // with the connector's CloseRecordset.
  [[nodiscard]] int QueryRows(SqlConnObject* connection, const BmStr& sql, BmObject** recordset);

  // One column of the current row (empty name: the first column) as text:
  // strings as they are, numbers in decimal, null empty. A failing read
  // leaves out unchanged.
  [[nodiscard]] int GetFieldText(BmObject* recordset, const BmStr& column, BmStr* out);
  // The same column written to a stream: null writes nothing, a string its
  // bytes, a binary object itself; other kinds raise "Invalid stream
  // recordset field data type".
  [[nodiscard]] int GetFieldStream(BmObject* recordset, const BmStr& column, TFile* stream);

  // --- Dialect operations ---
  // Creates the connector and sets the dialect fields.
  [[nodiscard]] virtual int InitDialect() = 0;
  // The column type code of a type name as the server's catalog spells it
  // (exact case); false for a name the storage does not know.
  virtual bool FindColumnType(const BmStr& name, uint32_t* code) const;
  // The same; an unknown name raises "Unknown SQL data type: " + name (8)
  // and leaves code unchanged.
  [[nodiscard]] int ParseColumnType(const BmStr& name, uint32_t* code) const;
  // The placeholder of the zero-based parameter index: "?" for ADO, "$"
  // and the 1-based number for PostgreSQL.
  virtual BmStr ParamPlaceholder(uint32_t index) const;
  // A condition true when the XML in column matches the XPath, which is
  // inserted unchanged (the caller doubles its single quotes). This is the
  // PostgreSQL form.
  virtual BmStr XmlExistsCondition(const BmStr& column, const BmStr& xpath) const;
  // Append one IndexSpec per index name of the server to cache->indexes
  // (here: MS SQL's sys.indexes).
  [[nodiscard]] virtual int ListTableIndexes(SqlConnObject* connection, SqlSchemaCache* cache);
  // Marks the cached tables that have a full-text index; nothing here.
  [[nodiscard]] virtual int ListFullTextTables(SqlConnObject* connection, SqlSchemaCache* cache);
  // Reads the server version and sets the version switches; nothing here.
  [[nodiscard]] virtual int CheckServerVersion(SqlConnObject* connection);

  // --- Schema loading (sql_schema_load.cpp) ---
  // Fills the schema cache from one pooled connection (XML schema
  // collections, tables and columns, typed XML columns, then the dialect's
  // index list, full-text tables and version check) and brings the tables
  // kStaticUrlsTable and kLargeFieldsTable into shape. The first failure
  // ends it; what was read stays cached. A column of a type the storage
  // does not know is cached as kSqlColUnknown. Virtual so that tests of
  // the pool alone can leave it out.
  [[nodiscard]] virtual int LoadSchema();
  [[nodiscard]] int LoadXmlSchemaCollections(SqlConnObject* connection);
  [[nodiscard]] int LoadTables(SqlConnObject* connection);
  // Marks cached xml columns typed by a collection ("x"); mismatches are
  // host messages only.
  [[nodiscard]] int LoadTypedXmlColumns(SqlConnObject* connection);

  // --- Table synchronisation and DDL (sql_table_sync.cpp) ---
  // Creates wanted (and caches a copy) when the cache does not know it;
  // otherwise adds its missing columns, alters the misfit ones, drops or
  // creates the MS SQL full-text index to match and logs the columns only
  // the database has ("SQL table <name>: fields deleted"); none is dropped.
  [[nodiscard]] int SyncTable(SqlConnObject* connection, const TableSpec& wanted);
  [[nodiscard]] int CreateTable(SqlConnObject* connection, const TableSpec& wanted);
  // NOT NULL columns get a default for the existing rows: 0 for numbers,
  // the column's default or false for booleans, '' for the rest. Raises
  // "Unable to add columns to SQL table '<name>'" (8) on failure. The
  // added columns join cached, the schema cache's entry of the table.
  [[nodiscard]] int AddColumns(SqlConnObject* connection, const TableSpec& wanted,
                               const ColumnSpecArray& columns, TableSpec* cached);
  // One statement for all columns; a failure is raised and logged, the
  // answer is 0 all the same. Full-text columns are taken out of the index
  // for the change and put back after it. NOT NULL is dropped only where
  // cached says the column has it; after success cached holds the columns.
  [[nodiscard]] int ModifyColumns(SqlConnObject* connection, const TableSpec& wanted,
                                  const ColumnSpecArray& columns, TableSpec* cached);
  [[nodiscard]] int CreateFullTextIndex(SqlConnObject* connection, const TableSpec& wanted);
  [[nodiscard]] int DropFullTextIndex(SqlConnObject* connection, const TableSpec& wanted);
  // Always 0: a column outside the index is no fault.
  [[nodiscard]] int DropFullTextColumn(SqlConnObject* connection, const BmStr& table,
                                       const BmStr& column);
  // Creates the index (after the legacy conversion when asked) and enters
  // its name into the cache.
  [[nodiscard]] int CreateIndex(SqlConnObject* connection, const IndexSpec& index);
  // Wraps old flat XML values of an MS SQL column in "<root>".
  [[nodiscard]] int ConvertLegacyFlatXmlFields(SqlConnObject* connection, const BmStr& table,
                                               const BmStr& column);

  // --- Catalog storage preparation (sql_catalog_prep.cpp) ---
  // The table of the object form (named by the plural of its top element)
  // and the indexes its INDEXED elements need, created or adapted on one
  // pooled connection; indexes the cache knows by name are left alone.
  [[nodiscard]] int PrepareCatalogStorage(XmForm* form) override;
  // A new SqlCatalog of the form's table (sql_catalog.cpp), one reference
  // for the caller.
  [[nodiscard]] int CreateCatalog(XmDb* database_object, XmForm* catalog_form,
                                  XmCatalog** out) override;
  // The wanted table and its indexes (added to indexes, which the caller
  // owns); XML schema collections are created on the way.
  [[nodiscard]] int BuildTableSpec(XmForm* form, SqlConnObject* connection, TableSpec* table,
                                   TArray<IndexSpec*>* indexes);
  [[nodiscard]] int BuildElementIndexSpecs(XmFormElem* top, XmFormElem* element, const BmStr& table,
                                           TArray<IndexSpec*>* indexes);
  // The indexes of an xml column's INDEXED descendants; an INDEXED record
  // raises "Record element cannot be indexed" (8).
  [[nodiscard]] int BuildXmlColumnIndexSpecs(XmFormElem* element, SqlConnObject* connection,
                                             ColumnSpec* column, const BmStr& table,
                                             TArray<IndexSpec*>* indexes);
  // Types column by a new collection of the element's XML Schema; a
  // failure is logged and leaves the column untyped. Always 0.
  [[nodiscard]] int AddXmlSchemaCollection(XmFormElem* element, SqlConnObject* connection,
                                           ColumnSpec* column, const BmStr& table);
  [[nodiscard]] int CreateXmlSchemaCollection(SqlConnObject* connection, const BmStr& name,
                                              const BmStr& text);

  // --- Documents (sql_object_docs.cpp) ---
  // "x-db-obj" URLs are rows of their type's table; other URLs rows of
  // kStaticUrlsTable.
  [[nodiscard]] int LoadDoc(XmDoc* doc, const DocLoadOptions& options) override;
  [[nodiscard]] int PutDoc(XmDoc* doc) override;
  [[nodiscard]] int DeleteDoc(const BmUrl& url, XmDoc* doc, uint8_t strict) override;
  // Binds doc to its registered type's form and fills it from the row of
  // its id: 4 without a row (no form bound), "Unregistered object type:
  // '<type>'" (8) without a SELECT for an unknown type.
  [[nodiscard]] int LoadObjectDoc(XmDoc* doc, const DocLoadOptions& options);
  // An existence SELECT, then one INSERT or UPDATE of every stored child
  // (MULTIPLE ones after the others, "(ft_extra)" last); BINARY values are
  // parameters on PostgreSQL, CONVERT texts on MS SQL. A HIER form marks
  // the parent after a successful save.
  [[nodiscard]] int PutObjectDoc(XmDoc* doc);
  // A missing row is no error; a HIER form's parent flag is recomputed.
  [[nodiscard]] int DeleteObjectDoc(const BmUrl& url, XmDoc* doc);
  // A row of the table was written or deleted: the record caches of the
  // database's SQL catalogs over that table forget what they hold (a full load
  // running meanwhile ends incomplete), so the next read sees the row.
  void NoteTableChanged(const BmStr& table_name);
  // 3 for another scheme; else the type name and the id of the path.
  [[nodiscard]] int ParseObjectUrl(const BmUrl& url, BmStr* type_name, BmVariant* id) const;

  // --- Static URLs (sql_static_urls.cpp) ---
  // Every path literal is FormatSqlString's, so a path is stored and found
  // in the same code page. LoadUrl answers 4 without a row; on MS SQL in a
  // UTF-8 process an ".xml"/".xmc" text whose UTF-8 declaration hides
  // windows-1251 bytes comes back declaring "windows-1251".
  [[nodiscard]] int LoadUrl(const BmUrl& url, BmBlock* out) override;
  [[nodiscard]] int PutUrl(const BmUrl& url, const BmBlock& data) override;
  [[nodiscard]] int DeleteUrl(const BmUrl& url) override;
  // The paths directly under the folder (one level, exact prefix).
  [[nodiscard]] int ListUrls(const BmUrl& folder, TArray<BmUrl*>* out) override;
  [[nodiscard]] int EnumUrls(uint8_t with_data, TArray<BmStr*>* paths,
                             TArray<BmBlock*>* data) override;
  [[nodiscard]] int LoadUrlDoc(XmDoc* doc, const DocLoadOptions& options);
  [[nodiscard]] int PutUrlDoc(XmDoc* doc);

  // --- Large fields (sql_large_fields.cpp) ---
  // Rows of kLargeFieldsTable by field id; 4 for a missing id on load.
  [[nodiscard]] int LoadLargeField(const BmUrl& doc_url, uint64_t id, const BmStr& content_type,
                                   uint64_t size, BmBlock* out) override;
  // id 0: a new random id. An object URL with an integer id fills doc_id
  // and its type's name into doc_url_path, any other URL its path into
  // doc_url_path. On MS SQL "text/html" content keeps its plain text
  // (10240 bytes at most). A row of another document is refused (8), on
  // load answered 4.
  [[nodiscard]] int PutLargeField(const BmUrl& doc_url, const BmStr& path, uint64_t id,
                                  TFile* stream, const BmStr& content_type,
                                  uint64_t* new_id) override;
  [[nodiscard]] int DeleteLargeField(const BmUrl& doc_url, uint64_t id) override;
  // The row's owner columns against doc_url's (sql_large_fields.cpp).
  [[nodiscard]] int GetLargeFieldOwner(const BmUrl& doc_url, uint64_t id,
                                       LargeFieldOwner* out) override;
  [[nodiscard]] int FieldOwnerOnConnection(SqlConnObject* connection, const BmUrl& doc_url,
                                           uint64_t id, LargeFieldOwner* out);

  // --- Catalog XQueries (sql_xquery.cpp) ---
  // One paged SELECT and one count for the catalog-bound FLWOR of query;
  // the FLWOR keeps what the server cannot do (its rest condition, its
  // order keys), which the XQuery engine then runs over the rows. *out:
  // the SqlSeq, the engine's result, or an empty array for a condition
  // that can match nothing.
  [[nodiscard]] int XQuery(XQueryRequest* query, XmCatalog* catalog, BmObject** out) override;

  // --- SQL text (sql_storage_text.cpp); each builds a new text ---
  // The type of a column in this dialect, "[]" after it for an array.
  BmStr SqlTypeText(const ColumnSpec& column) const;
  // [name] on MS SQL, "name" on PostgreSQL; nothing inside is escaped, so
  // names come from forms and the server's catalog only.
  BmStr QuoteIdentifier(const BmStr& name) const;
  // The text without its first "(" and then its first ")".
  static BmStr BareTableName(const BmStr& text);
  // "AS name" on MS SQL, the name alone on PostgreSQL.
  BmStr ColumnAlias(const BmStr& name) const;
  // The literal of a value: NULL, a quoted string, digits, the real text,
  // the dialect's boolean, a date in the dialect's form (NULL for dates
  // that are invalid, without month or in 1752 and earlier); NULL for
  // anything else.
  BmStr FormatSqlLiteral(const BmVariant& value) const;
  // The text in the connector's code page, single quotes doubled, between
  // single quotes.
  BmStr FormatSqlString(const BmStr& text) const;
  // The search condition of an MS SQL CONTAINS for a user's search text:
  // words joined by & or |, plain words as inflection groups with a prefix
  // match, words with "*" quoted, quoted phrases as they stand. The caller
  // doubles its single quotes before it goes into a statement.
  BmStr FullTextCondition(const BmStr& text) const;

  // --- Element conditions and stored values (sql_element_text.cpp) ---
  // A path is the list of form elements from the record's top child down
  // to the element. Its text: the names joined by "/".
  static BmStr ElementPathText(const TArray<XmFormElem*>& path);
  // The text of a value inside an XPath predicate that stands in a SQL
  // string literal: with literal the SQL literal of the value, otherwise
  // XPathString of the value's text; either way every single quote of the
  // result is then doubled for the SQL string.
  BmStr XPathLiteral(const BmVariant& value, bool literal) const;
  // A string literal of the dialect's XPath that reads back as text, so a
  // quote in the text cannot end it early.
  BmStr XPathString(const BmStr& text) const;
  // XML existence condition comparing the element at path with value by
  // operator code (0 "=", 1 "!=", 2 "<", 3 "<=", 4 ">", 5 ">="); empty for
  // another code.
  BmStr XmlCompareCondition(const BmStr& column, const TArray<XmFormElem*>& path, uint32_t op,
                            const BmVariant& value) const;
  // The element at path equals value / one of values: on PostgreSQL an
  // array test for a one-step MULTIPLE simple element, otherwise an xpath
  // test; on MS SQL an exist() test.
  BmStr ElementEqualsCondition(const BmStr& column, const TArray<XmFormElem*>& path,
                               const BmVariant& value, bool literal) const;
  // The SQL type of the array column of a MULTIPLE simple element, without
  // a length: "varchar[]", "text[]", "bigint[]", ...
  BmStr ArrayCastType(const XmFormElem* element) const;
  BmStr ElementInListCondition(const BmStr& column, const TArray<XmFormElem*>& path,
                               const VariantArray& values, bool literal) const;
  // Appends the SQL literal of the element's stored value: a value
  // element's value (dates moved to local time unless ABSTRACT-TIME; a
  // LOCAL-TIME date as its XML text), a record's XML when it holds data,
  // else NULL. 0, or the status of the record's XML.
  [[nodiscard]] int WriteElementLiteral(XmElem* element, BmBlock* out) const;
  // PostgreSQL: appends a placeholder for the element's stored text (a
  // string value, a record's XML with "::xml"), the text added to params;
  // anything else gets WriteElementLiteral's text.
  [[nodiscard]] int WriteBoundValue(XmElem* element, VariantArray* params, BmBlock* out) const;
  // The placeholder of text, added to params, with "::cast" when cast is
  // not null.
  BmStr BindText(const BmStr& text, const char* cast, VariantArray* params) const;
  // Appends the stored text of every instance of the MULTIPLE child of
  // record: on PostgreSQL for a simple child an array literal "{...}",
  // otherwise the instances' XML, wrapped in "<root>" where the dialect
  // wants it. Nothing at all without instances.
  [[nodiscard]] int WriteMultipleValues(XmElem* record, XmFormElem* child, BmBlock* out) const;

  // --- Element columns (sql_element_columns.cpp) ---
  // The select list of the stored children of form that filter admits (an
  // empty filter admits all), quoted, alias and "." before each when
  // given, joined by ",".
  BmStr BuildSelectColumns(const XmFormElem* form, const TArray<uint64_t>& filter,
                           const BmStr& alias) const;
  // Fills the children of record from the current row of recordset, one
  // stored child at a time; a value the element refuses is logged and
  // skipped. The first failing read or fill ends it with its status.
  [[nodiscard]] int RsExtractRecordData(BmObject* recordset, const TArray<uint64_t>& filter,
                                        XmElem* record);
  // Adds the instances of the MULTIPLE child held in one field value.
  [[nodiscard]] int FillMultipleFromField(const BmVariant& value, XmElem* record,
                                          XmFormElem* child);
  // The PostgreSQL array form: null adds nothing, a JsArray one instance
  // per item; anything else raises.
  [[nodiscard]] int FillMultipleFromArray(const BmVariant& value, XmElem* record,
                                          XmFormElem* child);
  // Reads a record child's XML text; no text or "NULL" leaves it as it is.
  [[nodiscard]] int FillCompoundFromField(const BmVariant& value, XmElem* child);

 protected:
  // Appends an IndexSpec for the text of column in each row of query.
  [[nodiscard]] int ListIndexNames(SqlConnObject* connection, const char* query, const char* column,
                                   SqlSchemaCache* cache);

 private:
  uint64_t CurrentTick() const;
  // Whether a cached column holds what a wanted one asks (type, array,
  // nullability) without a change.
  bool ColumnsFit(const ColumnSpec& wanted, const ColumnSpec& cached) const;
  static int RemoveColumnAt(ColumnSpecArray* columns, uint64_t i);
  BmStr AddedColumnDefault(const ColumnSpec& column) const;
  // Type code, length and full-text flag of a single element's column.
  void SetColumnType(const XmFormElem* element, ColumnSpec* column) const;
  // Closes idle connections past the time-out; idleLock held.
  void PruneIdleConnections();
  // Logs, traces and reports one statement around run.
  template <typename Run>
  int RunStatement(const BmStr& sql, const char* trace_prefix, Run run);
};

// Whether a child of a record form has a column: a value (types 0 to 4)
// or a record, not TEMP.
bool IsStoredChild(const XmFormElem* child);
// The column name of an element name: the name itself when it fits the
// storage's identifier limit, otherwise its head and "~" with the FNV-1a
// hash of the whole name in 8 lower-case hex digits, exactly the limit
// long (less when the cut would split a UTF-8 character).
BmStr FitIdentifier(const SqlStorage& storage, const BmStr& name);
// False under FT-IGNORE; a string neither TEMP nor FOREIGN-ARRAY; else
// whether some child has full-text content.
bool HasFullTextContent(const XmFormElem* element);
// "XmlSchema_" + singular table + "_" + column.
BmStr XmlSchemaCollectionName(const BmStr& table, const BmStr& column);
