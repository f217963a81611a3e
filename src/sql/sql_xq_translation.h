// The translation of a catalog-bound FLWOR into SQL: its where condition
// (what the server cannot evaluate stays as a rest for memory), its order
// keys with the joins of foreign display names, and full-text conditions.
// One translator serves every SQL storage; what differs between databases
// (quoting, literals, tests inside XML columns, full text) it asks of a
// dialect: the SQL storage's here, the ADO storage's in its own folder.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bm_block.h"
#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "base/t_array.h"
#include "storage/xq_node.h"

class BmObject;
class SqlBuilder;
class SqlStorage;
class XmCatalog;
class XmFormElem;

// What the translation needs of the layers above: the in-memory run of a
// FLWOR's remaining clauses over a sequence's rows (any enumerable of
// records: the SQL storage's SqlSeq, the ADO storage's XmSqlSeq), set at
// start-up by the XQuery folder; tests install doubles. Unset: no in-memory run (3). The
// full-text provider of a database comes from storage/own_ft_search.h.
struct SqlXqHooks {
  int (*eval_flwor_over_sql_seq)(XqNode* flwor, BmObject* rows, BmVariant* out) = nullptr;
};
SqlXqHooks& GetSqlXqHooks();

// One foreign-record join made by an order key.
struct SqlJoin {
  BmStr foreignTable;  // the foreign catalog's table text
  BmStr localField;    // column of the record
  bool localMultiple = false;
  bool localIdInteger = false;
  BmStr foreignField;
};

struct SqlXqTranslation {
  XqNode* flwor = nullptr;
  std::vector<SqlJoin> joins;
  bool orderedById = false;
  int status = 0;  // set by a full-text condition: the query fails with it
  // Set by the dialect when the doc-contains condition it just wrote is a
  // disjunction (the row's match OR its large fields'), which a
  // conjunction must then wrap.
  bool disjunction = false;
  BmBlock prefix;  // statements to run before the query (temporary id tables)
  // PostgreSQL takes one statement per call: its temporary id tables are
  // filled by these, each run alone on the query's connection before it.
  std::vector<BmStr> setup;
  uint32_t tempTables = 0;  // one numbered table per long id list
};

// Where a condition is written: the catalog its field paths start at, the
// range variable, and the table alias ("t", "ts" inside a some subquery).
struct SqlXqScope {
  XmCatalog* catalog = nullptr;
  uint64_t var = 0;
  const char* alias = "t";
};

// A field path: the form elements from the record's child (first) to the
// field (last).
using SqlXqPath = TArray<XmFormElem*>;

// What one database writes its own way. An empty text leaves the test for
// memory; names come from forms, values through Literal.
class SqlXqDialect {
 public:
  virtual ~SqlXqDialect() = default;
  // The column name of a form element's name, unquoted.
  virtual BmStr FitName(const BmStr& name) const = 0;
  // A fitted name or a table name between the identifier quotes.
  virtual BmStr Quote(const BmStr& name) const = 0;
  virtual BmStr Literal(const BmVariant& value) const = 0;
  // Written before the column of a plain order key ("t." or nothing).
  virtual const char* OrderColumnPrefix() const = 0;
  // Whether an order key by a field of a foreign record may join that
  // record's table.
  virtual bool JoinsForeignTables() const = 0;
  // An order key over column (a text field when text) and its direction,
  // sorted as memory sorts: a field without a value below every value,
  // texts by their lower-case characters. The default leaves the
  // database's own order.
  virtual BmStr OrderItem(const BmStr& column, bool text, bool ascending) const;
  // A text column as "<", "<=", ">" and ">=" compare it with a literal:
  // in memory by its characters' codes. The default leaves the database's
  // collation.
  virtual BmStr TextOrderColumn(const BmStr& column) const;
  // A field kept inside an XML (or array) column compared with a literal
  // (operator code 0 "=" ... 5 ">=").
  virtual BmStr XmlCompare(const SqlXqScope& scope, const SqlXqPath& path, uint32_t op,
                           const BmVariant& value) const = 0;
  // Such a field equal to the one value (single) or to one of values
  // (maybe none).
  virtual BmStr XmlMatch(const SqlXqScope& scope, const SqlXqPath& path, const VariantArray& values,
                         bool single) const = 0;
  // The xpath exists in the XML column named bare.
  virtual BmStr XmlExists(const BmStr& column, const BmStr& xpath) const = 0;
  // A doc-contains call: *out its condition; 0 with *out empty leaves it
  // for memory, another status fails the whole query.
  [[nodiscard]] virtual int DocContains(const SqlXqScope& scope, const XqNode* call,
                                        SqlXqTranslation* translation, BmStr* out) const = 0;
};

// The range variable of a catalog FLWOR: its one for clause's.
inline uint64_t FlworVariable(const XqNode* flwor) {
  return flwor->clauses.empty() ? 0 : flwor->clauses[0].var;
}

// The field path node resolves to from the scope's record form; false for
// anything else, and for a path through a METHOD or TEMP element, which no
// column keeps.
bool ResolveSqlXqPath(const XqNode* node, const SqlXqScope& scope, SqlXqPath* path);
// The arguments of doc-contains(id path, ignored, search text): 0 with
// *text the search text, 16 for too few arguments, 3 for another shape.
[[nodiscard]] int ReadDocContainsArgs(const XqNode* call, const SqlXqScope& scope,
                                      const XmFormElem** id, BmStr* text);
// MS SQL's full-text test of the row (condition: a CONTAINS search
// condition, its quotes not yet doubled) or, when the record's id is not
// a string, of the large fields of the record; then the translation's
// disjunction is set.
BmStr SqlContainsCondition(const SqlXqDialect& dialect, const char* alias, const XmFormElem* id,
                           const BmStr& condition, SqlXqTranslation* translation);

// Translates node (a where condition in scope, columns written
// alias.[column]). True when it was translated whole; false with *rest
// (when asked) holding the untranslated part and *out the translated part.
bool TranslateXqCondition(const SqlXqDialect& dialect, const XqNode* node,
                          SqlXqTranslation* translation, const SqlXqScope& scope, BmStr* out,
                          XqNodePtr* rest);
// The same with the SQL storage's dialect.
bool TranslateXqCondition(SqlStorage* storage, const XqNode* node, SqlXqTranslation* translation,
                          XmCatalog* catalog, uint64_t var, const char* alias, BmStr* out,
                          XqNodePtr* rest);
// Whether the key became an ORDER BY item (its direction, and the order
// the dialect gives it, written in *out).
bool TranslateOrderKey(const SqlXqDialect& dialect, const XqOrderSpec& entry,
                       SqlXqTranslation* translation, BmStr* out);

// What a catalog FLWOR sends to the server (sql_xquery.cpp).
struct SqlXqPlan {
  SqlXqTranslation translation;
  BmStr where;                  // " WHERE " + condition, or empty
  BmStr order;                  // " ORDER BY " + keys, or empty
  bool restWhere = false;       // part of the where stays on the FLWOR
  bool orderTranslated = true;  // false: every order key stays on the FLWOR
};
// Translates the FLWOR's where and order keys, leaving on the node what
// memory must do and writing the console warnings. *empty (an empty array)
// when the condition can match nothing: nothing is to be sent. A full-text
// condition's failure is returned.
[[nodiscard]] int PlanSqlXQuery(const SqlXqDialect& dialect, XQueryRequest* query,
                                XmCatalog* catalog, SqlXqPlan* plan, BmObject** empty);
// ", rN.[field] AS [rN__field]" for each join, " FROM " + table + " AS t"
// + no_lock, and the LEFT JOIN of each, r1 to rn.
void AppendSqlXqJoins(const SqlXqDialect& dialect, const std::vector<SqlJoin>& joins,
                      const BmStr& table, const BmStr& no_lock, SqlBuilder* sql);
// The plan's result over rows (released here): rows themselves when the
// server did everything, else the in-memory run of what stays.
[[nodiscard]] int FinishSqlXQuery(const SqlXqPlan& plan, XqNode* flwor, BmObject* rows,
                                  BmObject** out);

// The SQL storage's dialect (sql_xq_storage_dialect.cpp).
class SqlStorageXqDialect final : public SqlXqDialect {
 public:
  explicit SqlStorageXqDialect(const SqlStorage& storage) : s_(storage) {}
  BmStr FitName(const BmStr& name) const override;
  BmStr Quote(const BmStr& name) const override;
  BmStr Literal(const BmVariant& value) const override;
  const char* OrderColumnPrefix() const override { return ""; }
  bool JoinsForeignTables() const override { return true; }
  BmStr OrderItem(const BmStr& column, bool text, bool ascending) const override;
  BmStr TextOrderColumn(const BmStr& column) const override;
  BmStr XmlCompare(const SqlXqScope& scope, const SqlXqPath& path, uint32_t op,
                   const BmVariant& value) const override;
  BmStr XmlMatch(const SqlXqScope& scope, const SqlXqPath& path, const VariantArray& values,
                 bool single) const override;
  BmStr XmlExists(const BmStr& column, const BmStr& xpath) const override;
  [[nodiscard]] int DocContains(const SqlXqScope& scope, const XqNode* call,
                                SqlXqTranslation* translation, BmStr* out) const override;

 private:
  bool TypedIntegerColumn(const SqlXqScope& scope, const SqlXqPath& path) const;
  BmStr IdColumn(const char* alias) const;
  BmStr NoRows() const;
  [[nodiscard]] int BuildIdList(const VariantArray& ids, SqlXqTranslation* translation,
                                BmStr* out) const;
  [[nodiscard]] int BuildIdTempTable(const VariantArray& ids, SqlXqTranslation* translation,
                                     BmStr* out) const;
  [[nodiscard]] int BuildPgIdTempTable(const VariantArray& ids, SqlXqTranslation* translation,
                                       BmStr* out) const;

  const SqlStorage& s_;
};
