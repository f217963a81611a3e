// XML schema collections of record columns (MS SQL): a record with exactly
// one indexed element below it and no full-text content gets a column
// typed by a collection written from its form. Oracle has no such
// catalog views, so both steps do nothing there.
#include "ado/xm_sql_storage_provider.h"

#include <cstring>

#include "ado/ado_text.h"
#include "base/bm_block.h"
#include "base/owned_str_array.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "forms/form_xsd.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "script/js_ole_object.h"
#include "sql/sql_builder.h"
#include "sql/sql_storage.h"
#include "sql/sql_text_rules.h"
#include "util/xml_writer.h"

namespace {

// Folds one table and column pair into the list, keeping one entry per table: rows (orders, a),
// (orders, b), (items, a) give two entries, the first with two columns. ColumnHasSchema relies on
// this when it stops at the first entry.
int ReadUsageRow(JsOleObject* rows, std::vector<XmlSchemaUsage>* usages) {
  BmStr table;
  BmStr column;
  if (int status = AdoRsGetFieldText(rows, BmStr::FromText("table_name"), &table)) return status;
  if (int status = AdoRsGetFieldText(rows, BmStr::FromText("name"), &column)) return status;
  XmlSchemaUsage* usage = nullptr;
  for (XmlSchemaUsage& known : *usages) {
    if (SameBytes(known.Table, table)) {
      usage = &known;
      break;
    }
  }
  if (usage == nullptr) {
    // The pointer is taken after push_back, which may move the entries.
    usages->push_back(XmlSchemaUsage{table, {}});
    usage = &usages->back();
  }
  // A known pair is dropped, so loading again over a filled list adds no duplicates.
  for (const BmStr& known : usage->Columns) {
    if (SameBytes(known, column)) return 0;
  }
  usage->Columns.push_back(column);
  return 0;
}

bool ColumnHasSchema(const std::vector<XmlSchemaUsage>& usages, const BmStr& table,
                     const BmStr& column) {
  for (const XmlSchemaUsage& usage : usages) {
    if (!SameBytes(usage.Table, table)) continue;
    for (const BmStr& known : usage.Columns) {
      if (SameBytes(known, column)) return true;
    }
    return false;  // only the table's first entry counts
  }
  return false;
}

// A failure to collect the paths counts as "no schema" and is not reported: the column simply
// stays as it is.
bool WantsSchema(const XmFormElem* c) {
  if (c->temp || c->type != kFormElemRecord) return false;
  OwnedStrArray paths;
  if (CollectFormElemPaths(c, BmStr(), &paths) != 0 || paths.count != 1) return false;
  return !HasFullTextContent(c);
}

}  // namespace

// Fills XmlSchemaUsages, which SyncXmlSchemas and the typed comparisons of AdoXqDialect read. It
// adds to the list without clearing it, and after a failure the rows read so far remain.
int XmSqlStorageProvider::LoadXmlSchemaUsage(BmObject* connection) {
  if (dialect == kSqlDialectOracle) return 0;
  const BmStr sql = BmStr::FromText(
      "select t.name table_name, c.object_id, c.name, u.xml_collection_id from sys.all_columns "
      "as c inner join sys.column_xml_schema_collection_usages as u on c.object_id = "
      "u.object_id and c.column_id = u.column_id inner join sys.tables as t on t.object_id = "
      "c.object_id");
  JsOleObject* rows = nullptr;
  if (int status = OpenRecordset(connection, sql, &rows)) return status;
  int status = 0;
  while (status == 0) {
    bool eof = true;
    status = AdoRsReadEof(rows, &eof);
    if (status != 0 || eof) break;
    status = ReadUsageRow(rows, &XmlSchemaUsages);
    if (status == 0) status = AdoRsMoveNext(rows);
  }
  rows->Release();
  return status;
}

// Needs XmlSchemaUsages loaded beforehand: with an empty list, every column that wants a schema
// would be altered again. A schema set here is not entered in the list, so it shows there only
// after another load.
int XmSqlStorageProvider::SyncXmlSchemas(BmObject* connection, const BmStr& table,
                                         const XmForm* form) const {
  if (dialect == kSqlDialectOracle) return 0;
  for (const XmFormElem* c : form->topElem->children) {
    if (!WantsSchema(c) || ColumnHasSchema(XmlSchemaUsages, table, c->GetName())) continue;
    if (int status = SetColumnXmlSchema(connection, table, c)) return status;
  }
  return 0;
}

// Works in two steps: create the collection if no collection has its name, then type the column by
// it. An existing collection is used as it is, without comparing its content with the form.
int XmSqlStorageProvider::SetColumnXmlSchema(BmObject* connection, const BmStr& table,
                                             const XmFormElem* element) const {
  const BmStr column = element->GetName();
  const BmStr collection = XmlSchemaCollectionName(table, column);
  JsOleObject* rows = nullptr;
  // Here the collection's name is a value to compare, so it is quoted as text; in the statements
  // below it is an identifier and goes through ShortenIdentifier.
  if (int status = OpenRecordset(
          connection,
          StrConcatText("SELECT xml_collection_id FROM sys.xml_schema_collections where name = ",
                        QuoteSqlText(collection)),
          &rows)) {
    return status;
  }
  bool missing = true;
  const int read = AdoRsReadEof(rows, &missing);
  // Released before the status is looked at, so both outcomes free the recordset.
  rows->Release();
  if (read != 0) return read;
  if (missing) {
    BmBlock block;
    XmlWriteOptions options;
    options.StorageMode = 1;
    WriteXsdSchema(&block, element, options);
    BmStr schema;
    schema.TakeBlock(&block);
    // Logged before it is sent, so the schema text can be read in the log even when the server
    // refuses it.
    AppendLogFile("", schema.Text());
    // Form texts (titles, defaults) may hold apostrophes: the schema stays
    // one SQL string.
    SqlBuilder create;
    create << "CREATE XML SCHEMA COLLECTION " << ShortenIdentifier(collection) << " AS "
           << QuoteSqlText(schema);
    if (int status = ExecSql(connection, create.Str())) return status;
  }
  SqlBuilder alter;
  alter << "ALTER TABLE " << ShortenIdentifier(table) << " ALTER COLUMN "
        << ShortenIdentifier(column) << " xml(" << ShortenIdentifier(collection) << ")";
  SqlBuilder line;
  // A refused ALTER, for instance because stored rows do not fit the schema, is only logged and
  // the method still returns 0, so registration goes on. A failed CREATE above does end it. The
  // collection stays, so a later run finds it and repeats only the ALTER.
  if (int status = ExecSql(connection, alter.Str())) {
    line << "Unable to set field XML Schema: " << table << " " << column << "\r\n"
         << GetFailureText(status);
  } else {
    line << "XML schema added: " << table << " " << column;
  }
  WriteLogLine("", line.Str().Text(), 255);
  return 0;
}
