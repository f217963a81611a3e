// The SQL storage's answers to the shared XQuery translation: its quoting
// and literals, element tests inside XML and array columns, and full text
// by the server's CONTAINS or by the database's full-text provider, whose
// long id lists go through temporary tables.
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "documents/save_hooks.h"
#include "forms/xm_form_elem.h"
#include "sql/sql_builder.h"
#include "sql/sql_storage.h"
#include "sql/sql_xq_translation.h"
#include "storage/own_ft_search.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"

BmStr SqlStorageXqDialect::FitName(const BmStr& name) const { return FitIdentifier(s_, name); }

BmStr SqlStorageXqDialect::Quote(const BmStr& name) const { return s_.QuoteIdentifier(name); }

BmStr SqlStorageXqDialect::Literal(const BmVariant& value) const {
  return s_.FormatSqlLiteral(value);
}

// Memory sorts a field without a value below every value and texts by
// their lower-case characters: PostgreSQL sorts NULL above every value
// and texts by the database's collation, MS SQL by the column's. Lower
// case then binary order gives memory's order on both; an expression
// names the record's own column through its alias, beside the joins.
BmStr SqlStorageXqDialect::OrderItem(const BmStr& column, bool text, bool ascending) const {
  const bool postgres = s_.dbType == kSqlDbPostgres;
  SqlBuilder sql;
  if (text) {
    const bool bare = column.length != 0 && (column.data[0] == '"' || column.data[0] == '[');
    // A text without a value reads as the empty text in memory.
    sql << (postgres ? "lower(COALESCE(" : "LOWER(COALESCE(") << (bare ? "t." : "") << column
        << ", ''))" << (postgres ? " COLLATE \"C\"" : " COLLATE Latin1_General_BIN2");
  } else {
    sql << column;
  }
  if (postgres) {
    sql << (ascending ? " ASC NULLS FIRST" : " DESC NULLS LAST");
  } else {
    sql << (ascending ? " ASC" : " DESC");
  }
  return sql.Str();
}

BmStr SqlStorageXqDialect::TextOrderColumn(const BmStr& column) const {
  return StrConcat(column,
                   BmStr::FromText(s_.dbType == kSqlDbPostgres ? " COLLATE \"C\""
                                                               : " COLLATE Latin1_General_BIN2"));
}

BmStr SqlStorageXqDialect::IdColumn(const char* alias) const {
  return StrConcat(StrConcatText(alias, BmStr::FromText(".")),
                   s_.QuoteIdentifier(BmStr::FromText("id")));
}

BmStr SqlStorageXqDialect::NoRows() const {
  return BmStr::FromText(s_.dbType == kSqlDbPostgres ? "false" : "1 = 0");
}

BmStr SqlStorageXqDialect::XmlCompare(const SqlXqScope& scope, const SqlXqPath& path, uint32_t op,
                                      const BmVariant& value) const {
  const BmStr column = StrConcat(StrConcatText(scope.alias, BmStr::FromText(".")),
                                 Quote(FitName(path[0]->GetName())));
  return s_.XmlCompareCondition(column, path, op, value);
}

// Whether element values go into XPath as SQL literals: an integer
// target in a column that an XML schema collection types.
bool SqlStorageXqDialect::TypedIntegerColumn(const SqlXqScope& scope, const SqlXqPath& path) const {
  if (path[path.count - 1]->type != kFormElemInteger) return false;
  const TableSpec* table = s_.schemaCache.FindTable(MemberNameTable().GetName(scope.catalog->name));
  if (table == nullptr) return false;
  BmStr name = FitName(path[0]->GetName());
  for (const ColumnSpec& column : table->columns) {
    if (SameName(column.name, name)) return !column.xmlSchemaCollection.IsEmpty();
  }
  return false;
}

BmStr SqlStorageXqDialect::XmlMatch(const SqlXqScope& scope, const SqlXqPath& path,
                                    const VariantArray& values, bool single) const {
  if (!single && values.count == 0) return NoRows();
  bool literal = TypedIntegerColumn(scope, path);
  const BmStr column = StrConcat(StrConcatText(scope.alias, BmStr::FromText(".")),
                                 Quote(FitName(path[0]->GetName())));
  if (single) return s_.ElementEqualsCondition(column, path, *values[0], literal);
  return s_.ElementInListCondition(column, path, values, literal);
}

BmStr SqlStorageXqDialect::XmlExists(const BmStr& column, const BmStr& xpath) const {
  return s_.XmlExistsCondition(column, xpath);
}

int SqlStorageXqDialect::DocContains(const SqlXqScope& scope, const XqNode* call,
                                     SqlXqTranslation* translation, BmStr* out) const {
  const XmFormElem* id = nullptr;
  BmStr text;
  if (int status = ReadDocContainsArgs(call, scope, &id, &text)) return status;
  if (s_.sqlFullText) {
    *out = SqlContainsCondition(*this, scope.alias, id, s_.FullTextCondition(text), translation);
    return 0;
  }
  if (!FtV2On()) return RaiseError("Fulltext search v1 cannot be used with SQL v2 engine");
  XmCatalog* catalog = scope.catalog;
  XmDb* db = catalog->database;
  BmStr type_name = SingularizeName(MemberNameTable().GetName(catalog->name));
  uint64_t type_atom = 0;
  if (db == nullptr ||
      !MemberNameTable().FindAtom(type_name.Text(), type_name.length, &type_atom) ||
      db->FindObjectType(type_atom) == nullptr) {
    return 3;
  }
  FulltextSearchProvider* provider = FindFtProvider(db);
  if (provider == nullptr) return 3;
  VariantArray ids;
  int status = provider->Query(db, type_name, text, &ids);
  if (status == 0) {
    if (ids.count == 0) {
      *out = NoRows();
    } else {
      BmStr list;
      status = BuildIdList(ids, translation, &list);
      if (status == 0) {
        SqlBuilder sql;
        sql << IdColumn(scope.alias) << " IN (" << list << ")";
        *out = sql.Str();
      }
    }
  }
  for (BmVariant* value : ids) ReleaseValueObject(*value);
  FreeVariantArray(&ids);
  return status;
}

int SqlStorageXqDialect::BuildIdList(const VariantArray& ids, SqlXqTranslation* translation,
                                     BmStr* out) const {
  if (s_.inClauseLimit != 0 && ids.count > s_.inClauseLimit) {
    return BuildIdTempTable(ids, translation, out);
  }
  SqlBuilder text;
  for (uint64_t i = 0; i < ids.count; ++i) {
    if (i != 0) text << ",";
    text << s_.FormatSqlLiteral(*ids[i]);
  }
  *out = text.Str();
  return 0;
}

namespace {

// The ids as INSERT statements into table, at most batch rows each (0: all
// in one), each ended by end.
void AppendIdInserts(const SqlStorage& s, const VariantArray& ids, const BmStr& table,
                     const BmStr& key, const char* end, std::vector<BmStr>* out) {
  uint64_t batch = s.tempTableBatchSize != 0 ? s.tempTableBatchSize : ids.count;
  SqlBuilder sql;
  for (uint64_t i = 0; i < ids.count; ++i) {
    if (i % batch == 0) sql << "INSERT INTO " << table << " (" << key << ") VALUES ";
    sql << "(" << s.FormatSqlLiteral(*ids[i]) << ")";
    if ((i + 1) % batch != 0 && i + 1 != ids.count) {
      sql << ",";
      continue;
    }
    sql << end;
    out->push_back(sql.Str());
    sql = SqlBuilder();
  }
}

}  // namespace

// Each long list fills a table of its own (#temp_table_1, _2, ...), so
// two conditions of one query keep their ids apart; string ids get a
// column wide enough for any key.
int SqlStorageXqDialect::BuildIdTempTable(const VariantArray& ids, SqlXqTranslation* translation,
                                          BmStr* out) const {
  if (s_.dbType == kSqlDbPostgres) return BuildPgIdTempTable(ids, translation, out);
  bool integers = ids[0]->kind == kKindInteger;
  SqlBuilder table;
  table << "#temp_table_" << static_cast<uint64_t>(++translation->tempTables)
        << (integers ? "" : "s");
  BmStr name = table.Str();
  BmStr key = s_.QuoteIdentifier(BmStr::FromText("key"));
  SqlBuilder sql;
  sql << "SET NOCOUNT ON;\r\nIF OBJECT_ID('tempdb.." << name << "') IS NOT NULL\r\nTRUNCATE TABLE "
      << name << "\r\nELSE\r\nCREATE TABLE " << name << " ( " << key << " "
      << (integers ? "bigint" : "varchar(900)") << " primary key );\r\n";
  std::vector<BmStr> inserts;
  AppendIdInserts(s_, ids, name, key, ";\r\n", &inserts);
  for (const BmStr& insert : inserts) sql << insert;
  BmStr text = sql.Str();
  uint64_t written = 0;
  if (int status = translation->prefix.Write(text.Text(), text.length, &written)) return status;
  SqlBuilder list;
  list << "SELECT " << key << " FROM " << name;
  *out = list.Str();
  return 0;
}

// A session's temporary table outlives the query on its pooled connection:
// it is made once, emptied and filled before every statement of the query.
// Named through pg_temp, so a user table of the same name is never read.
int SqlStorageXqDialect::BuildPgIdTempTable(const VariantArray& ids, SqlXqTranslation* translation,
                                            BmStr* out) const {
  bool integers = ids[0]->kind == kKindInteger;
  SqlBuilder table;
  table << "temp_table_" << static_cast<uint64_t>(++translation->tempTables)
        << (integers ? "" : "s");
  BmStr name = table.Str();
  BmStr qualified = StrConcatText("pg_temp.", name);
  BmStr key = s_.QuoteIdentifier(BmStr::FromText("key"));
  std::vector<BmStr>& setup = translation->setup;
  SqlBuilder create;
  create << "CREATE TEMP TABLE IF NOT EXISTS " << name << " ( " << key << " "
         << (integers ? "bigint" : "text") << " primary key )";
  setup.push_back(create.Str());
  setup.push_back(StrConcatText("TRUNCATE TABLE ", qualified));
  AppendIdInserts(s_, ids, qualified, key, "", &setup);
  SqlBuilder list;
  list << "SELECT " << key << " FROM " << qualified;
  *out = list.Str();
  return 0;
}

bool TranslateXqCondition(SqlStorage* storage, const XqNode* node, SqlXqTranslation* translation,
                          XmCatalog* catalog, uint64_t var, const char* alias, BmStr* out,
                          XqNodePtr* rest) {
  const SqlStorageXqDialect dialect(*storage);
  SqlXqScope scope;
  scope.catalog = catalog;
  scope.var = var;
  scope.alias = alias;
  return TranslateXqCondition(dialect, node, translation, scope, out, rest);
}
