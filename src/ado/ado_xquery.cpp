// Catalog FLWORs over an ADO table, through the shared SQL translation:
// this file gives its dialect. Fields of XML columns are tested by exist()
// probes and full text by CONTAINS, both MS SQL's only: Oracle keeps those
// columns as text, so such tests stay for memory there, as do its order
// keys by foreign display names.
#include "ado/sql_ft_condition.h"
#include "ado/xm_sql_seq.h"
#include "ado/xm_sql_storage_provider.h"
#include "base/name_atom_table.h"
#include "forms/xm_form_elem.h"
#include "host/runtime_helpers.h"
#include "script/js_ole_object.h"
#include "sql/sql_builder.h"
#include "sql/sql_xq_translation.h"
#include "storage/xm_catalog.h"
#include "storage/xq_node.h"

namespace {

class AdoXqDialect final : public SqlXqDialect {
 public:
  explicit AdoXqDialect(const XmSqlStorageProvider& provider) : p_(provider) {}

  // The provider cuts names to the server's limit while quoting them.
  BmStr FitName(const BmStr& name) const override { return name; }
  BmStr Quote(const BmStr& name) const override { return p_.ShortenIdentifier(name); }
  BmStr Literal(const BmVariant& value) const override { return p_.FormatSqlLiteral(value); }
  const char* OrderColumnPrefix() const override { return "t."; }
  bool JoinsForeignTables() const override { return MsSql(); }

  // The probe's predicate says "="; other operators are tested in memory.
  // A text literal's "&" is written "&amp;": SQL Server's XQuery reads
  // entity references inside it.
  BmStr XmlCompare(const SqlXqScope&, const SqlXqPath& path, uint32_t op,
                   const BmVariant& value) const override {
    if (op != 0) return BmStr();
    BmStr operand = value.kind == kKindBool
                        ? BmStr::FromText(value.boolean ? "1" : "0")
                        : EscapeSqlQuotes(p_.FormatSqlLiteral(value).Replace("&", "&amp;"));
    return Probe(path, StrConcat(StrConcatText("[.=", operand), BmStr::FromText("]")));
  }

  BmStr XmlMatch(const SqlXqScope& scope, const SqlXqPath& path, const VariantArray& values,
                 bool single) const override {
    if (!single && values.count == 0) return BmStr::FromText("false");
    SqlBuilder items;
    for (uint64_t i = 0; i < values.count; ++i) {
      items << (i == 0 ? "" : ", ") << XmlValueLiteral(scope, *values[i], path);
    }
    if (!single) {
      return Probe(path, StrConcat(StrConcatText("[.=(", items.Str()), BmStr::FromText(")]")));
    }
    const BmStr probe =
        Probe(path, StrConcat(StrConcatText("[.=", items.Str()), BmStr::FromText("]")));
    return probe.IsEmpty() ? probe
                           : StrConcat(StrConcatText(scope.alias, BmStr::FromText(".")), probe);
  }

  BmStr XmlExists(const BmStr& column, const BmStr& xpath) const override {
    if (!MsSql()) return BmStr();
    SqlBuilder text;
    text << column << ".exist( '" << xpath << "' ) = 1";
    return text.Str();
  }

  // A shape the server cannot search stays for memory.
  int DocContains(const SqlXqScope& scope, const XqNode* call, SqlXqTranslation* translation,
                  BmStr* out) const override {
    const XmFormElem* id = nullptr;
    BmStr text;
    if (!MsSql() || ReadDocContainsArgs(call, scope, &id, &text) != 0) return 0;
    *out = SqlContainsCondition(*this, scope.alias, id, BuildSqlFtCondition(text), translation);
    return 0;
  }

 private:
  bool MsSql() const { return p_.dialect == kSqlDialectMsSql; }

  // The XML column's exist() test of the path with predicate.
  BmStr Probe(const SqlXqPath& path, const BmStr& predicate) const {
    SqlBuilder xpath;
    for (uint64_t i = 0; i < path.count; ++i) xpath << (i == 0 ? "" : "/") << path[i]->GetName();
    xpath << predicate;
    return XmlExists(path[0]->GetName(), xpath.Str());
  }

  // A value inside a probe: an integer field whose column carries a schema
  // collection compares typed; anything else as an XQuery string, whose
  // "&" would start an entity reference. Either way the quotes are then
  // doubled for the SQL string holding the probe.
  BmStr XmlValueLiteral(const SqlXqScope& scope, const BmVariant& value,
                        const SqlXqPath& path) const {
    if (path[path.count - 1]->type == kFormElemInteger && Typed(scope, path[0]->GetName())) {
      return EscapeSqlQuotes(p_.FormatSqlLiteral(value));
    }
    const BmStr xquery =
        StrConcat(StrConcatText("'", value.ToStr().Replace("&", "&amp;").Replace("'", "''")),
                  BmStr::FromText("'"));
    return EscapeSqlQuotes(xquery);
  }
  bool Typed(const SqlXqScope& scope, const BmStr& column) const {
    const BmStr table = MemberNameTable().GetName(scope.catalog->name);
    for (const XmlSchemaUsage& usage : p_.XmlSchemaUsages) {
      if (!usage.Table.EqualsNoCase(table)) continue;
      for (const BmStr& name : usage.Columns) {
        if (name.EqualsNoCase(column)) return true;
      }
    }
    return false;
  }

  const XmSqlStorageProvider& p_;
};

}  // namespace

int XmSqlStorageProvider::XQuery(XQueryRequest* query, XmCatalog* catalog, BmObject** out) {
  XqNode* flwor = query->flwor;
  if (flwor == nullptr || catalog == nullptr || flwor->clauses.empty()) return 3;
  const AdoXqDialect dialect(*this);
  SqlXqPlan plan;
  BmObject* empty = nullptr;
  if (int status = PlanSqlXQuery(dialect, query, catalog, &plan, &empty)) return status;
  if (empty != nullptr) {
    *out = empty;
    return 0;
  }
  const BmStr table = ShortenIdentifier(MemberNameTable().GetName(catalog->name));
  const BmStr no_lock = BmStr::FromText(NoLockSuffix());
  TArray<uint64_t> fields;
  for (uint64_t atom : flwor->fieldNames) {
    if (fields.Append(atom) != 0) return 5;
  }
  SqlBuilder sql;
  sql << "SELECT " << BuildFieldExpr(catalog->recordElem, fields, BmStr::FromText("t"));
  if (plan.translation.joins.empty()) {
    sql << " FROM " << table << " t" << no_lock;
  } else {
    AppendSqlXqJoins(dialect, plan.translation.joins, table, no_lock, &sql);
  }
  sql << plan.where << plan.order;
  SqlBuilder count;
  count << "SELECT count(*) FROM " << table << " t" << no_lock << plan.where;
  JsOleObject* connection = nullptr;
  if (int status = OpenAdoConnection(&connection)) return status;
  JsOleObject* rows = nullptr;
  int status = OpenRecordset(connection, sql.Str(), &rows);
  connection->Release();
  if (status != 0) return status;
  XmSqlSeq* seq = nullptr;
  if ((status =
           XmSqlSeq::New(this, catalog->recordElem, rows, sql.Str(), count.Str(), fields, &seq))) {
    return status;
  }
  return FinishSqlXQuery(plan, flwor, seq, out);
}
