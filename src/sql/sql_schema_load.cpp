// Schema loading: the tables, columns, indexes and XML schema collections
// of the database read once into the storage's schema cache, and the two
// system tables brought into shape.
#include <new>

#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "sql/sql_storage.h"

namespace {

// Leaves the flags false and the default value undefined; callers set key, index and full-text
// flags on the result. The length matters for bounded strings only, so other types pass 0.
ColumnSpec SystemColumn(const char* name, uint32_t type, uint32_t length) {
  ColumnSpec column;
  column.name = BmStr::FromText(name);
  column.typeCode = type;
  column.length = length;
  return column;
}

// Reads one recordset to its end, row by row; the first failing read or
// row step ends it. The recordset is closed on every path.
template <typename Row>
int ForEachRow(SqlStorage* storage, SqlConnObject* connection, const BmStr& query, Row row) {
  BmObject* rows = nullptr;
  int status = storage->QueryRows(connection, query, &rows);
  // A failed query returns before the loop, so only the recordset of a successful query is closed
  // below.
  if (status != 0) return status;
  SqlConnector* connector = storage->connector;
  while (status == 0 && !connector->IsEOF(rows)) {
    // A row function that returns 0 early merely passes over its row, while any other status ends
    // the loop and becomes the result.
    status = row(rows);
    if (status == 0) status = connector->MoveNext(rows);
  }
  connector->CloseRecordset(rows);
  return status;
}

BmStr Field(const char* name) { return BmStr::FromText(name); }

}  // namespace

// Each step runs only while status is 0, so the first failure skips the rest and its code is
// returned. LoadTables must come before LoadTypedXmlColumns, which looks up the tables and columns
// it marks in the cache. Once acquired, the connection is given back on success and failure alike.
int SqlStorage::LoadSchema() {
  SqlConnObject* connection = nullptr;
  int status = AcquireConnection(&connection);
  if (status != 0) return status;
  status = LoadXmlSchemaCollections(connection);
  if (status == 0) status = LoadTables(connection);
  if (status == 0) status = LoadTypedXmlColumns(connection);
  if (status == 0) status = ListTableIndexes(connection, &schemaCache);
  if (status == 0) status = ListFullTextTables(connection, &schemaCache);
  if (status == 0) status = CheckServerVersion(connection);
  if (status == 0) {
    TableSpec urls;
    urls.name = BmStr::FromText(kStaticUrlsTable);
    ColumnSpec path = SystemColumn("path", kSqlColBoundedString, 255);
    path.isPrimaryKey = true;
    status = urls.columns.Append(path);
    if (status == 0) status = urls.columns.Append(SystemColumn("data", kSqlColBinary, 0));
    if (status == 0) status = SyncTable(connection, urls);
  }
  if (status == 0) {
    TableSpec fields;
    fields.name = BmStr::FromText(kLargeFieldsTable);
    // Only the table's flag follows sqlFullText; the full-text flags of the columns below are set
    // either way.
    fields.fullText = sqlFullText;
    ColumnSpec columns[] = {
        SystemColumn("id", kSqlColBigInt, 0),
        SystemColumn("doc_id", kSqlColBigInt, 0),
        SystemColumn("doc_url_path", kSqlColBoundedString, 64),
        SystemColumn("data", kSqlColBinary, 0),
        SystemColumn("suffix", kSqlColBoundedString, 32),
        SystemColumn("plain_text", kSqlColLongText, 0),
    };
    // These indexes follow the order of the list above: 0 is id, 1 doc_id, 3 data and 5
    // plain_text. A column inserted in the middle shifts them, so the flags must be moved with it.
    columns[0].isPrimaryKey = true;
    columns[1].indexed = true;
    columns[3].fullText = true;
    columns[5].fullText = true;
    for (const ColumnSpec& column : columns) {
      // After a failed Append the remaining columns are passed over, and the status keeps
      // SyncTable from seeing a table with columns left out.
      if (status == 0) status = fields.columns.Append(column);
    }
    if (status == 0) status = SyncTable(connection, fields);
  }
  ReleaseConnection(connection);
  return status;
}

int SqlStorage::LoadXmlSchemaCollections(SqlConnObject* connection) {
  // The sys views queried here belong to MS SQL, so PostgreSQL leaves the list empty and reports
  // success.
  if (dbType == kSqlDbPostgres) return 0;
  return ForEachRow(this, connection,
                    Field("SELECT xml_collection_id, name FROM sys.xml_schema_collections"),
                    [&](BmObject* rows) {
                      auto* collection = new (std::nothrow) SqlSchemaCollection();
                      if (collection == nullptr) return 5;
                      int status = GetFieldText(rows, Field("name"), &collection->name);
                      if (status == 0) status = schemaCache.xmlSchemaCollections.Append(collection);
                      // The cache owns the collection only once Append has succeeded; until then a
                      // failure has to delete it here.
                      if (status != 0) delete collection;
                      return status;
                    });
}

// Works in two passes: the first makes a TableSpec for each table name, the second reads the
// columns of all tables in one query and attaches each to its table by name. The second query
// sorts by ordinal_position, so appending row by row keeps the server's column order.
int SqlStorage::LoadTables(SqlConnObject* connection) {
  bool pg = dbType == kSqlDbPostgres;
  BmStr tables_query = Field(pg ? "SELECT table_name FROM INFORMATION_SCHEMA.TABLES where "
                                  "table_schema = 'public'"
                                : "SELECT table_name FROM INFORMATION_SCHEMA.TABLES");
  int status = ForEachRow(this, connection, tables_query, [&](BmObject* rows) {
    auto* table = new (std::nothrow) TableSpec();
    if (table == nullptr) return 5;
    int read = GetFieldText(rows, Field("table_name"), &table->name);
    if (read == 0) read = schemaCache.tables.Append(table);
    // A table whose name could not be read or that was not appended has no other owner, so it is
    // deleted here.
    if (read != 0) delete table;
    return read;
  });
  if (status != 0) return status;
  BmStr columns_query =
      Field(pg ? "SELECT "
                 "table_name,ordinal_position,column_name,data_type,character_maximum_length,is_"
                 "nullable,udt_name::regtype::varchar FROM INFORMATION_SCHEMA.COLUMNS where "
                 "table_schema = 'public' ORDER BY table_name, ordinal_position"
               : "SELECT "
                 "table_name,ordinal_position,column_name,data_type,character_maximum_length,is_"
                 "nullable FROM INFORMATION_SCHEMA.COLUMNS ORDER BY table_name, ordinal_position");
  return ForEachRow(this, connection, columns_query, [&](BmObject* rows) {
    BmStr table_name;
    int read = GetFieldText(rows, Field("table_name"), &table_name);
    if (read != 0) return read;
    // Tables whose name starts with an underscore stay in the cache from the first pass but get no
    // columns. Rows of a table the first pass did not list are passed over too.
    TableSpec* table = table_name.Text()[0] == '_' ? nullptr : schemaCache.FindTable(table_name);
    if (table == nullptr) return 0;
    ColumnSpec column;
    read = GetFieldText(rows, Field("column_name"), &column.name);
    BmStr type;
    if (read == 0) read = GetFieldText(rows, Field(pg ? "udt_name" : "data_type"), &type);
    if (read != 0) return read;
    // PostgreSQL names an array of bigint _int8 in udt_name, and the regtype cast in the query
    // prints it as bigint[]. Cutting the last two of its 8 characters leaves bigint, which
    // FindColumnType can look up as the element type.
    if (type.length >= 2 && type.EndsWith("[]")) {
      column.isArray = true;
      BmStr element_type;
      if (element_type.AssignBytes(type.Text(), type.length - 2) != 0) return 5;
      type = element_type;
    }
    // A column of a type the storage never writes (uuid, json, money, ...)
    // may sit in any table of the database; it must not stop the start-up.
    if (!FindColumnType(type, &column.typeCode)) column.typeCode = kSqlColUnknown;
    if (column.typeCode == kSqlColBoundedString && !column.isArray) {
      BmVariant length;
      read = connector->GetField(rows, Field("character_maximum_length"), &length);
      if (read != 0) return read;
      // Starting at -1 makes a null length count as unlimited, like the -1 that MS SQL reports for
      // varchar(max). Either one turns the column into long text, while a varchar(255) stays a
      // bounded string of length 255.
      int64_t n = -1;
      if (length.kind == kKindInteger) {
        n = length.integer;
      } else if (length.kind == kKindString) {
        if (length.text.ParseInt64(&n) != 0) n = -1;
      } else if (length.kind == kKindReal) {
        n = static_cast<int64_t>(length.real);
      }
      ReleaseValueObject(length);
      if (n < 0) {
        column.typeCode = kSqlColLongText;
      } else {
        column.length = static_cast<uint32_t>(n);
      }
    }
    BmStr nullable;
    read = GetFieldText(rows, Field("is_nullable"), &nullable);
    if (read != 0) return read;
    // The length test together with EndsWith accepts exactly NO, so any other text leaves the
    // column nullable.
    column.notNull = nullable.length == 2 && nullable.EndsWith("NO");
    return table->columns.Append(column);
  });
}

// Marks the XML columns that are bound to a schema collection. A row that matches no cached table,
// no column or a column of another type only writes a host message and returns 0, so it does not
// stop the loading. Tables with a leading underscore have no cached columns, so their typed XML
// columns end in the last message.
int SqlStorage::LoadTypedXmlColumns(SqlConnObject* connection) {
  if (dbType == kSqlDbPostgres) return 0;
  BmStr query = Field(
      "select t.name table_name, c.object_id, c.name, u.xml_collection_id from sys.all_columns as "
      "c inner join sys.column_xml_schema_collection_usages as u on c.object_id = u.object_id and "
      "c.column_id = u.column_id inner join sys.tables as t on t.object_id = c.object_id");
  return ForEachRow(this, connection, query, [&](BmObject* rows) {
    BmStr table_name;
    BmStr column_name;
    int read = GetFieldText(rows, Field("table_name"), &table_name);
    if (read == 0) read = GetFieldText(rows, Field("name"), &column_name);
    if (read != 0) return read;
    TableSpec* table = schemaCache.FindTable(table_name);
    if (table == nullptr) {
      WriteHostMessage(StrConcatText("SQL table spec is not found: ", table_name).Text());
      return 0;
    }
    // The loop variable must stay a reference, since the mark is written into the cached record
    // itself.
    for (ColumnSpec& column : table->columns) {
      if (!SameName(column.name, column_name)) continue;
      if (column.typeCode != kSqlColXml) {
        WriteHostMessage(StrConcatText("SQL field type is not XML: ", column_name).Text());
      } else {
        column.xmlSchemaCollection = BmStr::FromText("x");
      }
      return 0;
    }
    WriteHostMessage(StrConcatText("SQL field spec is not found: ", column_name).Text());
    return 0;
  });
}
