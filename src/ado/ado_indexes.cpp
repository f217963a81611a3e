// Single-column and covering indexes of object tables and the MS SQL
// full-text index. Whether an index exists is asked of the server by name
// each time; nothing here drops or changes an index.
#include "ado/xm_sql_storage_provider.h"

#include "ado/ado_text.h"
#include "base/status_code.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "script/js_ole_object.h"
#include "sql/sql_builder.h"
#include "sql/sql_text_rules.h"

namespace {

// 0 when the query has a row, 4 when it has none; check reads the row.
template <typename Check>
int ProbeRows(BmObject* connection, const BmStr& sql, Check check) {
  // Once the open succeeds, every path runs through the single Release below, so check must not
  // release rows itself.
  JsOleObject* rows = nullptr;
  if (int status = XmSqlStorageProvider::OpenRecordset(connection, sql, &rows)) return status;
  bool eof = true;
  int status = AdoRsReadEof(rows, &eof);
  // A failed EOF read keeps its own status. Otherwise an empty result gives 4 and a found row
  // gives whatever check returns, so a check that returned 4 would look like a missing row.
  if (status == 0) status = eof ? 4 : check(rows);
  rows->Release();
  return status;
}

// The "id" element is left out, and so is a MULTIPLE one, whose column holds the joined XML of its
// instances instead of one comparable value.
bool QualifiesForIndex(const XmFormElem* e) {
  return !e->docOnly && e->indexed && !Named(e->GetName(), "id") && !e->IsMultiple();
}

// Every other top-level column a covering index of key carries.
std::vector<BmStr> IncludedColumns(const XmForm* form, const XmFormElem* key) {
  std::vector<BmStr> names;
  for (const XmFormElem* f : form->topElem->children) {
    // Variants, methods and temp elements get no column from the save, so naming one here would
    // make the CREATE INDEX statement fail.
    if (f == key || f->docOnly || f->temp || f->type == kFormElemVariant ||
        f->type == kFormElemMethod) {
      continue;
    }
    BmStr name = f->GetName();
    // SQL Server refuses a column named twice in an INCLUDE list, so a repeated name is taken
    // once: elements a, b, b beside the key k give a, b.
    bool seen = false;
    for (const BmStr& known : names) seen = seen || Named(known, name.Text());
    if (!seen) names.push_back(name);
  }
  return names;
}

}  // namespace

// Searches by index name alone, across all tables of the database, which is why callers build the
// table's base name into the index name. Returns 0 when found, 4 when not, and any other status
// for a failed query or an unreadable object_id.
int FindSqlIndex(BmObject* connection, const BmStr& name) {
  BmStr sql = StrConcatText("SELECT [object_id], [index_id] FROM sys.indexes where [name] = ",
                            QuoteSqlText(name));
  return ProbeRows(connection, sql, [](JsOleObject* rows) {
    BmVariant id;
    int status = AdoRsGetField(rows, BmStr::FromText("object_id"), &id);
    int64_t number = 0;
    if (status == 0) status = id.ToInt64(&number);
    return status;
  });
}

int FindFullTextIndex(BmObject* connection, const BmStr& table) {
  SqlBuilder sql;
  sql << "SELECT [is_enabled] FROM sys.fulltext_indexes where object_id = object_id( "
      << QuoteSqlText(table) << " )";
  // A disabled index counts as present.
  return ProbeRows(connection, sql.Str(), [](JsOleObject*) { return 0; });
}

int CreateFullTextIndex(BmObject* connection, const BmStr& table,
                        const SqlColumnDefArray& columns) {
  const bool large_fields = Named(table, kLargeFieldsTable);
  SqlBuilder sql;
  sql << "CREATE FULLTEXT INDEX ON " << Bracketed(table) << " (\r\n";
  bool any = false;
  for (uint64_t i = 0; i < columns.count(); ++i) {
    // With columns a and c marked FullText and b not, the separator is written once, between a and
    // c; testing i instead of any would put a comma first whenever column 0 is skipped.
    if (!columns[i].FullText) continue;
    if (any) sql << ",\r\n";
    any = true;
    sql << Bracketed(columns[i].Name);
    if (large_fields && Named(columns[i].Name, "data")) sql << " TYPE COLUMN [suffix]";
  }
  // Without a full-text column the half-built statement is dropped and the call succeeds, having
  // sent nothing to the server.
  if (!any) return 0;
  // The server needs a unique index as the full-text key and takes it by name, so the table's
  // primary key has to be called "PK_" plus the table's base name.
  sql << ")\r\nKEY INDEX " << Bracketed(StrConcatText("PK_", SqlTableBaseName(table)));
  return XmSqlStorageProvider::ExecSql(connection, sql.Str());
}

int XmSqlStorageProvider::CreateSqlIndex(BmObject* connection, const BmStr& table,
                                         const SqlIndexDef& index) const {
  SqlBuilder sql;
  sql << "CREATE INDEX " << ShortenIdentifier(index.Name) << " ON " << ShortenIdentifier(table)
      << "\r\n( ";
  for (size_t i = 0; i < index.KeyColumns.size(); ++i) {
    if (i != 0) sql << ", ";
    sql << ShortenIdentifier(index.KeyColumns[i]) << " ASC";
  }
  sql << " )";
  // An empty INCLUDE list is a syntax error, so the clause is left out for a plain index. Included
  // columns are stored with the index entries but take no part in its order.
  if (!index.IncludeColumns.empty()) {
    sql << "\r\nINCLUDE ( ";
    for (size_t i = 0; i < index.IncludeColumns.size(); ++i) {
      if (i != 0) sql << ", ";
      sql << ShortenIdentifier(index.IncludeColumns[i]);
    }
    sql << " )";
  }
  return ExecSql(connection, sql.Str());
}

int XmSqlStorageProvider::SyncObjectIndexes(BmObject* connection, const BmStr& table,
                                            const XmForm* form) const {
  const BmStr base = SqlTableBaseName(table);
  for (const XmFormElem* e : form->topElem->children) {
    if (!QualifiesForIndex(e)) continue;
    // Tested after the element qualifies, so an Oracle form without any indexed element still
    // returns 0.
    if (dialect == kSqlDialectOracle) return kStatusNotSupported;
    const BmStr name = e->GetName();
    const BmStr suffix = StrConcatText("_", name);
    SqlIndexDef single;
    single.Name = StrConcat(StrConcatText("IX_", base), suffix);
    single.KeyColumns.push_back(name);
    int status = FindSqlIndex(connection, single.Name);
    // Status 4 means the index is missing and leads to its creation; any other failure ends the
    // loop. Indexes made before that stay, and a later run finds them by name and goes on. For
    // base name "orders" and field "code" the names are IX_orders_code and IXC_orders_code.
    if (status == 4) status = CreateSqlIndex(connection, table, single);
    if (status != 0) return status;
    if (!e->indexIncludeFields) continue;
    SqlIndexDef covering;
    covering.Name = StrConcat(StrConcatText("IXC_", base), suffix);
    covering.KeyColumns.push_back(name);
    status = FindSqlIndex(connection, covering.Name);
    if (status == 4) {
      // The column list is worked out just for a missing index; an existing one keeps its columns
      // even if the form has since gained fields.
      covering.IncludeColumns = IncludedColumns(form, e);
      status = CreateSqlIndex(connection, table, covering);
    }
    if (status != 0) return status;
  }
  return 0;
}
