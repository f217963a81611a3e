// Table synchronisation: a table follows its column list by growing only.
// New columns are added (MS SQL), changed types are reported, columns the
// list lost are made nullable; nothing is dropped or retyped.
#include "ado/xm_sql_storage_provider.h"

#include <cstring>
#include <string_view>

#include "ado/ado_text.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "script/js_ole_object.h"
#include "sql/sql_builder.h"
#include "sql/sql_text_rules.h"
#include "storage/object_names.h"

namespace {

std::string_view View(const BmStr& text) { return std::string_view(text.Text(), text.length); }

// The text in what brings its own punctuation, since nothing is put between it and the name: ":
// fields modified" gives "SQL table orders: fields modified".
void LogTableLine(const BmStr& table, const char* what) {
  SqlBuilder line;
  line << "SQL table " << table << what;
  WriteLogLine("", line.Str().Text(), 255);
}

// One row of INFORMATION_SCHEMA.COLUMNS into column.
int ReadMsSqlColumn(JsOleObject* rows, SqlColumnDef* column) {
  // Fills a record that is already in the caller's list, so a failure leaves it half filled there
  // and the list must not be used.
  if (int status = AdoRsGetFieldText(rows, BmStr::FromText("column_name"), &column->Name)) {
    return status;
  }
  if (int status = AdoRsGetFieldText(rows, BmStr::FromText("data_type"), &column->Type)) {
    return status;
  }
  // The catalog gives the bare type name, while SyncSqlTable compares whole DDL texts, so the
  // length is put back: 50 gives "varchar(50)" and -1, the server's mark for MAX, gives
  // "varchar(MAX)".
  if (Named(column->Type, "varchar")) {
    BmVariant length;
    int64_t n = 0;
    int status = AdoRsGetField(rows, BmStr::FromText("character_maximum_length"), &length);
    if (status == 0) status = length.ToInt64(&n);
    if (status != 0) return status;
    SqlBuilder type;
    type << "varchar";
    if (n < 0) {
      type << "(MAX)";
    } else {
      type << "(" << static_cast<uint64_t>(n) << ")";
    }
    column->Type = type.Str();
  } else if (Named(column->Type, "varbinary")) {
    // The length is not read here: a bounded varbinary also comes out as MAX and compares equal to
    // it.
    column->Type = BmStr::FromText("varbinary(MAX)");
  }
  // The type was rewritten above, hence the prefix test. These columns keep an empty Constraint
  // whatever the server says, which keeps them out of ReleaseNotNullColumns.
  if (View(column->Type).starts_with("varchar") || View(column->Type).starts_with("varbinary") ||
      Named(column->Name, "id")) {
    return 0;
  }
  BmStr nullable;
  if (int status = AdoRsGetFieldText(rows, BmStr::FromText("is_nullable"), &nullable)) {
    return status;
  }
  if (Named(nullable, "NO")) column->Constraint = BmStr::FromText("NOT NULL");
  return 0;
}

}  // namespace

// A table the server does not know yields no rows, so the result is status 0 with nothing
// appended; SyncSqlTable takes that as the sign to create it.
int ReadMsSqlColumns(BmObject* connection, const BmStr& table, SqlColumnDefArray* out) {
  BmStr sql = StrConcat(
      StrConcatText("SELECT table_name,ordinal_position,column_name,data_type,"
                    "character_maximum_length,is_nullable FROM INFORMATION_SCHEMA.COLUMNS "
                    "WHERE table_name = ",
                    QuoteSqlText(table)),
      BmStr::FromText(" ORDER BY ordinal_position"));
  JsOleObject* rows = nullptr;
  if (int status = XmSqlStorageProvider::OpenRecordset(connection, sql, &rows)) return status;
  int status = 0;
  while (status == 0) {
    bool eof = true;
    // The end is tested before each row, the first included, because an empty recordset has no
    // current row to read.
    status = AdoRsReadEof(rows, &eof);
    if (status != 0 || eof) break;
    SqlColumnDef* column = nullptr;
    status = out->Append(&column);
    // A half-read list would add columns the table has and release others.
    if (status == 0) status = ReadMsSqlColumn(rows, column);
    if (status == 0) status = AdoRsMoveNext(rows);
  }
  // Failures leave the loop through status instead of returning, so this one release serves every
  // way out.
  rows->Release();
  return status;
}

// Sorts columns by elimination: remaining starts as the server's list and loses each column that
// wanted names. With id, a, b on the server and id, b, c wanted, added ends as c and remaining as
// a.
int XmSqlStorageProvider::SyncSqlTable(BmObject* connection, const BmStr& table,
                                       const SqlColumnDefArray& wanted) const {
  const bool oracle = dialect == kSqlDialectOracle;
  SqlColumnDefArray remaining;
  int status = oracle ? ReadOracleColumns(connection, table, &remaining)
                      : ReadMsSqlColumns(connection, table, &remaining);
  if (status != 0) return status;
  // No columns means no table. Creation takes the whole list, and none of the steps below run.
  if (remaining.count() == 0) return CreateSqlTable(connection, table, wanted);
  SqlColumnDefArray added;
  bool modified = false;
  for (uint64_t w = 0; w < wanted.count(); ++w) {
    // Names match byte for byte, case included. A name that stands twice in wanted finds no second
    // match and goes to added.
    uint64_t r = 0;
    while (r < remaining.count() && !SameBytes(remaining[r].Name, wanted[w].Name)) ++r;
    if (r == remaining.count()) {
      if (int fail = added.AppendCopy(wanted[w])) return fail;
      continue;
    }
    // Types are compared as text, and a difference only sets the flag for the log line. The
    // comparison has to come before RemoveAt, after which r no longer means this column.
    modified = modified || !SameBytes(remaining[r].Type, wanted[w].Type);
    remaining.RemoveAt(r);
  }
  // On Oracle a missing column is neither added nor logged.
  if (added.count() != 0 && !oracle) {
    LogTableLine(table, ": new fields added");
    if (int fail = AddSqlColumns(connection, table, added)) return fail;
  }
  if (modified) LogTableLine(table, ": fields modified");
  // "Deleted" means gone from the wanted list: the column and its data stay. ReadOracleColumns
  // leaves Constraint empty, so on Oracle the call below sends no statement.
  if (remaining.count() != 0) {
    LogTableLine(table, ": fields deleted");
    if (int fail = ReleaseNotNullColumns(connection, table, remaining)) return fail;
  }
  if (oracle || Named(table, kStaticUrlsTable)) return 0;
  // Status 4 is taken as "no index yet" and leads to creation; any other status, 0 included, is
  // the result.
  status = FindFullTextIndex(connection, table);
  if (status == 4) return CreateFullTextIndex(connection, table, wanted);
  return status;
}

// Sends one batch: a single ALTER TABLE with all the columns, then an index for each column marked
// Indexed. The list must not be empty, or the statement would end at ADD; SyncSqlTable checks that
// first.
int XmSqlStorageProvider::AddSqlColumns(BmObject* connection, const BmStr& table,
                                        const SqlColumnDefArray& added) const {
  const BmStr base = SqlTableBaseName(table);
  SqlBuilder sql;
  sql << "ALTER TABLE " << Bracketed(table) << " ADD\r\n";
  for (uint64_t i = 0; i < added.count(); ++i) {
    const SqlColumnDef& column = added[i];
    if (i != 0) sql << ",";
    sql << " " << Bracketed(column.Name) << " " << column.Type;
    if (!column.Constraint.IsEmpty()) sql << " " << column.Constraint;
    // MS SQL refuses a NOT NULL column without a default on a table that has rows. A bit column
    // gets 0, every other type the empty string.
    if (column.Constraint.FindNoCase("not null")) {
      sql << " DEFAULT(" << (Named(column.Type, "bit") ? "0" : "''") << ")";
    }
    sql << "\r\n";
  }
  sql << "\r\n";
  // The index name uses the table name without its parentheses: column code of table order(s)
  // gives IX_orders_code.
  for (uint64_t i = 0; i < added.count(); ++i) {
    if (!added[i].Indexed) continue;
    sql << "CREATE INDEX "
        << Bracketed(StrConcat(StrConcatText("IX_", base), StrConcatText("_", added[i].Name)))
        << " ON " << Bracketed(table) << "\r\n( " << Bracketed(added[i].Name) << " ASC )\r\n";
  }
  return ExecSql(connection, sql.Str());
}

// ALTER COLUMN takes one column and must restate its type, so each column gets its own statement
// with the type read from the server. A failure stops the walk but keeps earlier changes; the next
// run reads those columns as nullable and skips them.
int XmSqlStorageProvider::ReleaseNotNullColumns(BmObject* connection, const BmStr& table,
                                                const SqlColumnDefArray& columns) const {
  for (uint64_t i = 0; i < columns.count(); ++i) {
    const SqlColumnDef& column = columns[i];
    if (View(column.Constraint).find("NOT NULL") == std::string_view::npos) continue;
    SqlBuilder sql;
    sql << "ALTER TABLE " << Bracketed(table) << " ALTER COLUMN\r\n " << Bracketed(column.Name)
        << " " << column.Type << " NULL\r\n";
    if (int status = ExecSql(connection, sql.Str())) return status;
  }
  return 0;
}

int XmSqlStorageProvider::PrepareCatalogStorage(XmForm* form) {
  // Checked before anything is opened; SyncXmlSchemas later uses topElem without a test of its
  // own.
  if (form == nullptr || form->topElem == nullptr) return kStatusNotSupported;
  const BmStr table = PluralizeName(form->topElem->GetName());
  SqlColumnDefArray wanted;
  BuildObjectColumns(form, &wanted);
  JsOleObject* connection = nullptr;
  if (int status = OpenAdoConnection(&connection)) return status;
  // The table comes first, because the indexes and schemas are set on columns this step may have
  // just created. Each step runs only if the one before succeeded.
  int status = SyncSqlTable(connection, table, wanted);
  if (status == 0) status = SyncObjectIndexes(connection, table, form);
  if (status == 0) status = SyncXmlSchemas(connection, table, form);
  connection->Release();
  if (status == 0) return 0;
  // The registration passes the status on as it is: the message is said here.
  SqlBuilder message;
  message << "Unable to register object type " << form->url.ToText() << "\r\n"
          << GetFailureText(status);
  (void)RaiseError(message.Str());
  return status;
}
