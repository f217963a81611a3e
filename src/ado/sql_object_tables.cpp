// The column list of an object table, the fixed tables' lists, and the
// statements that create a table with its key and single-column indexes.
#include "ado/xm_sql_storage_provider.h"

#include <iterator>
#include <new>

#include "base/status_code.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "sql/sql_builder.h"
#include "sql/sql_storage.h"

namespace {

// Width of the text column that holds a date whose form element asks for local time; other dates
// get the dialect's own date type.
constexpr uint64_t kLocalTimeChars = 19;
constexpr uint64_t kFtExtraBytes = 255;

// Equal length together with a matching end means the whole text matches, so "old_parent_id" is
// not taken for "parent_id".
bool IsNamed(const BmStr& name, const char* text) {
  const BmStr other = BmStr::FromText(text);
  return name.length == other.length && name.EndsWith(text);
}

}  // namespace

// The list owns its columns through raw pointers, so they are deleted before the pointer array
// itself goes. Pointers handed out by Append are dead afterwards.
void SqlColumnDefArray::Free() {
  for (SqlColumnDef* column : items) delete column;
  items.Free();
}

// The new column belongs to the list and stays valid until Free. On failure nothing is added and
// *out is left as it was.
int SqlColumnDefArray::Append(SqlColumnDef** out) {
  auto* column = new (std::nothrow) SqlColumnDef();
  if (column == nullptr) return kStatusOutOfMemory;
  if (int status = items.Append(column)) {
    delete column;
    return status;
  }
  *out = column;
  return 0;
}

int SqlColumnDefArray::AppendCopy(const SqlColumnDef& column) {
  SqlColumnDef* copy = nullptr;
  if (int status = Append(&copy)) return status;
  *copy = column;
  return 0;
}

// Clears this list before reading the source, so the source must be a different list. When a copy
// fails, the columns copied so far remain.
int SqlColumnDefArray::Assign(const SqlColumnDefArray& source) {
  Free();
  for (uint64_t i = 0; i < source.count(); ++i) {
    if (int status = AppendCopy(source[i])) return status;
  }
  return 0;
}

// Takes one "(" and one ")" out of the name, so "(orders)" gives "orders". CreateSqlTable puts the
// result after "PK_" and "IX_".
BmStr SqlTableBaseName(const BmStr& table) {
  return table.ReplaceOne("(", "").ReplaceOne(")", "");
}

// Maps the form's top-level elements to columns in form order. The order matters: CreateSqlTable
// makes the first column the primary key, so the first element that is neither a method nor
// temporary becomes the key.
void XmSqlStorageProvider::BuildObjectColumns(const XmForm* form,
                                              SqlColumnDefArray* columns) const {
  columns->Free();
  const bool oracle = dialect == kSqlDialectOracle;
  const char* xml_type = oracle ? "xmltype" : "xml";
  for (const XmFormElem* e : form->topElem->children) {
    if (e->type == kFormElemMethod || e->temp) continue;
    SqlColumnDef* column = nullptr;
    // Out of memory: the list ends here and the table lacks the rest, which
    // the next run adds.
    if (columns->Append(&column) != 0) return;
    column->Name = e->GetName();
    // A repeated element is kept as one XML value whatever its own type. The early continue also
    // means it gets neither NOT NULL nor a single-column index.
    if (e->IsMultiple()) {
      column->Type = BmStr::FromText(xml_type);
      column->FullText = HasFullTextContent(e);
      continue;
    }
    // A string that refers to a foreign array, or that opts out, stays out of full-text search.
    const bool text_column = !e->foreignArray && !e->ftIgnore;
    switch (e->type) {
      case kFormElemString:
        // The binary flag is tested before the length, so a binary string with maxLen 50 still
        // becomes a blob type and not a varchar(50). All three string forms share the full-text
        // choice below.
        if (e->settings.str.binary) {
          column->Type = BmStr::FromText(oracle ? "blob" : "varbinary(MAX)");
        } else if (e->settings.str.maxLen > 0) {
          column->Type = VarcharType(e->settings.str.maxLen);
        } else {
          column->Type = BmStr::FromText(oracle ? "clob" : "varchar(MAX)");
        }
        column->FullText = text_column;
        break;
      case kFormElemInteger:
        column->Type = BmStr::FromText(oracle ? "number(20,0)" : "bigint");
        break;
      case kFormElemReal:
        column->Type = BmStr::FromText("float");
        break;
      case kFormElemBool:
        column->Type = BmStr::FromText(oracle ? "number(1,0)" : "bit");
        break;
      case kFormElemDate:
        // Local time is kept as text, in the same width on both dialects.
        column->Type = e->settings.date.localTime ? VarcharType(kLocalTimeChars)
                                                  : BmStr::FromText(oracle ? "date" : "datetime");
        break;
      // Any type without a case of its own is stored as XML.
      default:
        column->Type = BmStr::FromText(xml_type);
        column->FullText = HasFullTextContent(e);
        break;
    }
    // NOT NULL follows the form's notNull flag for numbers and booleans alone; a notNull date or
    // string gets no constraint. The exception is a string element named parent_id, which gets it
    // even without the flag.
    const bool number = e->type == kFormElemInteger || e->type == kFormElemReal ||
                        e->type == kFormElemBool;
    if ((number && e->notNull) ||
        (e->type == kFormElemString && IsNamed(column->Name, "parent_id"))) {
      column->Constraint = BmStr::FromText("NOT NULL");
    }
    column->Indexed = e->indexed;
  }
  // The additional full-text column goes last, so it does not push a form element out of the key
  // position. It has no form element behind it, and its Indexed and FullText flags keep their
  // defaults.
  if (form->HasFtExpr()) {
    SqlColumnDef* extra = nullptr;
    if (columns->Append(&extra) != 0) return;
    extra->Name = BmStr::FromText(kFtExtraColumn);
    extra->Type = VarcharType(kFtExtraBytes);
  }
}

// Builds the list of one of the two fixed tables. Any name other than kStaticUrlsTable gets the
// large-fields list, so the caller must pass one of the two names.
void XmSqlStorageProvider::BuildFixedColumns(const char* table, SqlColumnDefArray* columns) const {
  struct Fixed {
    const char* name;
    uint64_t varchar;  // 0: the type text below
    const char* ms_type;
    const char* ora_type;
    bool indexed;
    bool full_text;
  };
  // The first row of each list becomes the primary key in CreateSqlTable, so new columns belong
  // after it. A row with a varchar width leaves both type texts null, and they are not read then.
  static const Fixed kStaticUrls[] = {
      {"path", 255, nullptr, nullptr, false, false},
      {"data", 0, "varbinary(MAX)", "blob", false, false},
  };
  static const Fixed kLargeFields[] = {
      {"id", 0, "bigint", "number(20,0)", false, false},
      {"doc_id", 0, "bigint", "number(20,0)", true, false},
      {"doc_url_path", 64, nullptr, nullptr, false, false},
      {"data", 0, "varbinary(MAX)", "blob", false, true},
      {"suffix", 32, nullptr, nullptr, false, false},
      {"plain_text", 0, "varchar(MAX)", "clob", false, true},
  };
  const bool static_urls = IsNamed(BmStr::FromText(table), kStaticUrlsTable);
  const Fixed* begin = static_urls ? kStaticUrls : kLargeFields;
  const Fixed* end = static_urls ? std::end(kStaticUrls) : std::end(kLargeFields);
  const bool oracle = dialect == kSqlDialectOracle;
  columns->Free();
  for (const Fixed* f = begin; f != end; ++f) {
    SqlColumnDef* column = nullptr;
    if (columns->Append(&column) != 0) return;
    column->Name = BmStr::FromText(f->name);
    // A width above 0 wins over the type texts: "suffix" takes VarcharType(32), while "doc_id"
    // with width 0 takes "bigint" or "number(20,0)".
    column->Type = f->varchar != 0 ? VarcharType(f->varchar)
                                   : BmStr::FromText(oracle ? f->ora_type : f->ms_type);
    column->Indexed = f->indexed;
    column->FullText = f->full_text;
  }
  // Oracle's key column must not be null; MS SQL's clustered key makes it so.
  if (static_urls && oracle) (*columns)[0].Constraint = BmStr::FromText("NOT NULL");
}

// Creates the table first, then its indexes, since each index statement needs the table to exist.
// The first failing statement ends the work with its status, and nothing here drops what was
// already created.
int XmSqlStorageProvider::CreateSqlTable(BmObject* connection, const BmStr& table,
                                         const SqlColumnDefArray& columns) const {
  const bool oracle = dialect == kSqlDialectOracle;
  const BmStr base = SqlTableBaseName(table);
  SqlBuilder create;
  create << "CREATE TABLE " << ShortenIdentifier(table) << " (\r\n";
  for (uint64_t i = 0; i < columns.count(); ++i) {
    const SqlColumnDef& column = columns[i];
    if (i != 0) create << ", ";
    create << ShortenIdentifier(column.Name) << " " << column.Type;
    if (!column.Constraint.IsEmpty()) create << " " << column.Constraint;
    // Oracle takes the key inline on the first column; MS SQL gets a named clustered constraint
    // after the last column instead.
    if (oracle && i == 0) create << " PRIMARY KEY";
    create << "\r\n";
  }
  if (!oracle && columns.count() != 0) {
    create << ", CONSTRAINT " << ShortenIdentifier(StrConcatText("PK_", base))
           << " PRIMARY KEY CLUSTERED (" << ShortenIdentifier(columns[0].Name) << " ),\r\n";
  }
  create << ")";
  if (int status = ExecSql(connection, create.Str())) return status;
  // Starts at 1 because the primary key already indexes column 0. For a table "orders" with an
  // indexed column "code" the index is named "IX_orders_code".
  for (uint64_t i = 1; i < columns.count(); ++i) {
    if (!columns[i].Indexed) continue;
    SqlIndexDef index;
    index.Name = StrConcat(StrConcatText("IX_", base), StrConcatText("_", columns[i].Name));
    index.KeyColumns.push_back(columns[i].Name);
    if (int status = CreateSqlIndex(connection, table, index)) return status;
  }
  // Full-text indexing is set up on MS SQL only. The static URL table is passed over too, as none
  // of its columns is marked for full text.
  if (oracle || IsNamed(table, kStaticUrlsTable)) return 0;
  return CreateFullTextIndex(connection, table, columns);
}
