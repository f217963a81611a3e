// Catalog FLWORs over an ADO table: comparisons with literals, "and" and
// "or", MatchSome, PathExists and doc-contains become the WHERE (fields of
// XML columns through exist() probes), plain-column order keys the ORDER
// BY; what stays goes with the FLWOR to the XQuery engine, which runs it
// over the rows read, announced by a console warning.
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "ado/sql_ft_condition.h"
#include "ado/xm_sql_seq.h"
#include "ado/xm_sql_storage_provider.h"
#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/runtime_hooks.h"
#include "forms/xm_form_elem.h"
#include "host/runtime_helpers.h"
#include "script/js_array.h"
#include "script/js_ole_object.h"
#include "script/js_syntax_node.h"
#include "sql/sql_builder.h"
#include "sql/sql_text_rules.h"
#include "sql/sql_xq_translation.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "storage/xq_node.h"

namespace {

constexpr const char* kCompareOperators[] = {"=", "<>", "<", "<=", ">", ">="};

void Warn(const char* text, const BmStr& query) {
  WriteLogLine("", StrConcatText(text, query).Text(), 255);
}

bool NameIs(uint64_t atom, const char* name) {
  const BmStr text = MemberNameTable().GetName(atom);
  return text.length == strlen(name) && memcmp(text.Text(), name, text.length) == 0;
}

// A foreign table an order key joins.
struct AdoJoin {
  BmStr table;  // quoted
  BmStr local;  // the record's field holding the foreign id
  bool inXml = false;
  bool idInteger = false;
  BmStr column;  // the foreign display field
};

bool IsLiteral(const XqNode* node) { return node != nullptr && node->kind == kXqLiteral; }

// Joins parts with glue, each part holding other (" AND " inside an "or")
// in parentheses; other null: none.
BmStr JoinParts(const std::vector<BmStr>& parts, const char* glue, const char* other) {
  SqlBuilder text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) text << glue;
    const std::string_view part(parts[i].Text(), parts[i].length);
    if (other != nullptr && part.find(other) != std::string_view::npos) {
      text << "( " << parts[i] << " )";
    } else {
      text << parts[i];
    }
  }
  return text.Str();
}

// The where of a catalog FLWOR as SQL text over the table aliased alias.
// Names come from the form, values through the dialect's literals; a value
// inside an exist() probe is an XQuery literal first and then doubled for
// the SQL string that holds the probe.
class AdoConditionText {
 public:
  AdoConditionText(const XmSqlStorageProvider& provider, XmCatalog* catalog, uint64_t var,
                   const char* alias)
      : provider_(provider),
        catalog_(catalog),
        record_(catalog->recordElem),
        var_(var),
        alias_(alias) {}

  // The fields of a path of child name steps from the range variable.
  bool ResolvePath(const XqNode* node, std::vector<const XmFormElem*>* path) const {
    if (node == nullptr || node->kind != kXqRecordPath || record_ == nullptr) return false;
    const XqNode* left = node->left.get();
    const XqNode* step = node->right.get();
    if (left == nullptr || step == nullptr || step->kind != kXqRecordStep ||
        step->axis != kXqAxisChild || step->testKind != kXqTestName) {
      return false;
    }
    const XmFormElem* parent = record_;
    if (left->kind == kXqVarRef) {
      if (left->varName != var_) return false;
    } else {
      if (!ResolvePath(left, path)) return false;
      parent = path->back();
    }
    const XmFormElem* child = parent->ChildByAtom(step->testName);
    if (child == nullptr || child->type == kFormElemMethod || child->temp) return false;
    path->push_back(child);
    return true;
  }

  static bool IsPlain(const std::vector<const XmFormElem*>& path) {
    return path.size() == 1 && !path[0]->IsMultiple() && path[0]->type != kFormElemRecord;
  }
  BmStr Column(const XmFormElem* field) const {
    return StrConcat(StrConcatText(alias_, BmStr::FromText(".")),
                     provider_.ShortenIdentifier(field->GetName()));
  }
  // "t." + the column of a one-step path to a plain column; empty for
  // anything else.
  BmStr PlainColumn(const XqNode* node) const {
    std::vector<const XmFormElem*> path;
    if (!ResolvePath(node, &path) || !IsPlain(path)) return BmStr();
    return Column(path[0]);
  }

  // Only MS SQL keeps XML columns that exist() can probe: Oracle keeps
  // their text, tested in memory.
  bool Probes() const { return provider_.dialect == kSqlDialectMsSql; }
  // The XML column's exist() test of the path with predicate.
  static BmStr Probe(const std::vector<const XmFormElem*>& path, const BmStr& predicate) {
    SqlBuilder text;
    text << path[0]->GetName() << ".exist( '";
    for (size_t i = 0; i < path.size(); ++i) text << (i == 0 ? "" : "/") << path[i]->GetName();
    text << predicate << "' ) = 1";
    return text.Str();
  }
  // A value inside a probe: an integer field whose column carries a schema
  // collection compares typed; anything else as an XQuery string.
  BmStr XmlValueLiteral(const BmVariant& value, const std::vector<const XmFormElem*>& path) const {
    if (path.back()->type == kFormElemInteger && Typed(path[0]->GetName())) {
      return EscapeSqlQuotes(provider_.FormatSqlLiteral(value));
    }
    const BmStr xquery =
        StrConcat(StrConcatText("'", value.ToStr().Replace("'", "''")), BmStr::FromText("'"));
    return EscapeSqlQuotes(xquery);
  }
  bool Typed(const BmStr& column) const {
    const BmStr table = MemberNameTable().GetName(catalog_->name);
    for (const XmlSchemaUsage& usage : provider_.XmlSchemaUsages) {
      if (!usage.Table.EqualsNoCase(table)) continue;
      for (const BmStr& name : usage.Columns) {
        if (name.EqualsNoCase(column)) return true;
      }
    }
    return false;
  }

  bool Compare(const XqNode* node, BmStr* out) const {
    if (node->cmpOp >= kXqValueCompareCount || !IsLiteral(node->right.get())) return false;
    std::vector<const XmFormElem*> path;
    if (!ResolvePath(node->left.get(), &path)) return false;
    const BmVariant& value = node->right->value;
    SqlBuilder text;
    if (IsPlain(path)) {
      text << Column(path[0]) << " ";
      if (value.kind == kKindNull && node->cmpOp <= 1) {
        text << (node->cmpOp == 0 ? "IS NULL" : "IS NOT NULL");
      } else {
        text << kCompareOperators[node->cmpOp] << " " << provider_.FormatSqlLiteral(value);
      }
      *out = text.Str();
      return true;
    }
    // The probe's predicate says "="; other operators are tested in memory.
    if (node->cmpOp != 0 || !Probes()) return false;
    BmStr operand = value.kind == kKindBool ? BmStr::FromText(value.boolean ? "1" : "0")
                                            : EscapeSqlQuotes(provider_.FormatSqlLiteral(value));
    *out = Probe(path, StrConcat(StrConcatText("[.=", operand), BmStr::FromText("]")));
    return true;
  }

  bool MatchSome(const XqNode* node, BmStr* out) const {
    if (node->args.size() < 2) return false;
    std::vector<const XmFormElem*> path;
    if (!ResolvePath(node->args[0].get(), &path)) return false;
    const XqNode* values = node->args[1].get();
    std::vector<const BmVariant*> list;
    if (IsLiteral(values)) {
      list.push_back(&values->value);
    } else if (values != nullptr && values->kind == kXqSequence) {
      for (const XqNodePtr& item : values->items) {
        if (!IsLiteral(item.get())) return false;
        list.push_back(&item->value);
      }
    } else {
      return false;
    }
    const bool single = IsLiteral(values);
    std::vector<BmStr> items;
    const bool plain = IsPlain(path);
    if (!plain && !Probes() && !list.empty()) return false;
    for (const BmVariant* value : list) {
      items.push_back(plain ? provider_.FormatSqlLiteral(*value) : XmlValueLiteral(*value, path));
    }
    SqlBuilder text;
    if (plain) {
      if (single) {
        text << Column(path[0]) << " = " << items[0];
      } else if (items.empty()) {
        text << alias_ << "." << provider_.ShortenIdentifier(BmStr::FromText("id")) << " = 0";
      } else {
        text << Column(path[0]) << " IN ( " << JoinParts(items, ", ", nullptr) << " )";
      }
    } else if (single) {
      text << alias_ << "."
           << Probe(path, StrConcat(StrConcatText("[.=", items[0]), BmStr::FromText("]")));
    } else if (items.empty()) {
      text << "false";
    } else {
      text << Probe(path, StrConcat(StrConcatText("[.=(", JoinParts(items, ", ", nullptr)),
                                    BmStr::FromText(")]")));
    }
    *out = text.Str();
    return true;
  }

  bool PathExists(const XqNode* node, BmStr* out) const {
    if (!Probes() || node->args.size() < 2 || !IsLiteral(node->args[1].get()) ||
        node->args[1]->value.kind != kKindString) {
      return false;
    }
    std::vector<const XmFormElem*> path;
    if (!ResolvePath(node->args[0].get(), &path) || path.size() != 1) return false;
    const BmStr name = path[0]->GetName();
    SqlBuilder text;
    text << name << ".exist( '" << name << "/" << EscapeSqlQuotes(node->args[1]->value.text)
         << "' ) = 1";
    *out = text.Str();
    return true;
  }

  // MS SQL's full-text predicate over the row and, for documents with
  // large fields, over theirs; Oracle's full text is left to memory.
  bool DocContains(const XqNode* node, BmStr* out) const {
    if (provider_.dialect != kSqlDialectMsSql || node->args.size() < 3) return false;
    const XqNode* search = node->args[2].get();
    std::vector<const XmFormElem*> path;
    if (!ResolvePath(node->args[0].get(), &path) || path.size() != 1 ||
        !NameIs(path[0]->name, "id") || !IsLiteral(search) || search->value.kind != kKindString) {
      return false;
    }
    const BmStr q = EscapeSqlQuotes(BuildSqlFtCondition(search->value.text));
    SqlBuilder text;
    text << "CONTAINS( " << alias_ << ".*, '" << q << "')";
    if (path[0]->type != kFormElemString) {
      text << " OR " << alias_ << "." << provider_.ShortenIdentifier(BmStr::FromText("id"))
           << " IN ( SELECT " << provider_.ShortenIdentifier(BmStr::FromText("doc_id")) << " FROM "
           << provider_.ShortenIdentifier(BmStr::FromText(kLargeFieldsTable))
           << " tlf WHERE CONTAINS( tlf.*, '" << q << "') )";
    }
    *out = text.Str();
    return true;
  }

  // An order key as "t.[column]" or, for a foreign display name on MS SQL,
  // the joined table's display column "r<n>.[column]" with the join noted.
  bool OrderKey(const XqOrderSpec& entry, std::vector<AdoJoin>* joins, BmStr* out) const {
    BmStr column = PlainColumn(entry.key.get());
    if (column.IsEmpty() && !ForeignDispName(entry.key.get(), joins, &column)) return false;
    *out = StrConcat(column, BmStr::FromText(entry.ascending ? " ASC" : " DESC"));
    return true;
  }

  // " ORDER BY " and every key, or empty (joins none) when a key cannot
  // be the server's.
  BmStr OrderBy(const std::vector<XqOrderSpec>& keys, std::vector<AdoJoin>* joins) const {
    SqlBuilder order;
    for (const XqOrderSpec& entry : keys) {
      BmStr key;
      if (!OrderKey(entry, joins, &key)) {
        joins->clear();
        return BmStr();
      }
      order << (order.empty() ? " ORDER BY " : ", ") << key;
    }
    return order.Str();
  }

  // $x/field/ForeignDispName of a field whose FOREIGN-ARRAY names a catalog
  // of the same database. Oracle leaves such keys to memory.
  bool ForeignDispName(const XqNode* key, std::vector<AdoJoin>* joins, BmStr* out) const {
    if (provider_.dialect != kSqlDialectMsSql || key == nullptr || key->kind != kXqRecordPath ||
        key->right == nullptr || key->right->kind != kXqRecordStep ||
        key->right->testKind != kXqTestName || !NameIs(key->right->testName, "ForeignDispName")) {
      return false;
    }
    std::vector<const XmFormElem*> path;
    if (!ResolvePath(key->left.get(), &path) || path.size() != 1 || !path[0]->foreignArray ||
        catalog_->database == nullptr) {
      return false;
    }
    const XmFormElem* local = path[0];
    const BmStr source = local->foreignArray->ToSourceText();
    uint64_t atom = 0;
    if (!MemberNameTable().FindAtom(source.Text(), source.length, &atom)) return false;
    XmCatalog* foreign = catalog_->database->FindCatalog(atom);
    if (foreign == nullptr || foreign->recordElem == nullptr) return false;
    const XmFormElem* field = nullptr;
    if (foreign->recordElem->primaryDispName) {
      const BmStr disp = foreign->recordElem->primaryDispName->ToSourceText();
      field = foreign->recordElem->ChildByName(std::string_view(disp.Text(), disp.length));
    }
    if (field == nullptr) field = foreign->recordElem->ChildByName("name");
    if (field == nullptr) return false;
    AdoJoin join;
    join.table = provider_.ShortenIdentifier(MemberNameTable().GetName(foreign->name));
    join.local = local->GetName();
    join.inXml = local->IsMultiple();
    join.idInteger = local->type == kFormElemInteger;
    join.column = field->GetName();
    joins->push_back(join);
    SqlBuilder text;
    text << "r" << static_cast<uint64_t>(joins->size()) << "."
         << provider_.ShortenIdentifier(join.column);
    *out = text.Str();
    return true;
  }

  // some $y in Other satisfies $y/f = $x/id [and tests of $y]: the ids of
  // the records the other catalog's matching rows point to.
  bool Some(const XqNode* node, BmStr* out) const {
    const XqNode* source = node->inExpr.get();
    if (source == nullptr || source->kind != kXqRecordStep || source->axis != kXqAxisChild ||
        source->testKind != kXqTestName || catalog_->database == nullptr ||
        node->where == nullptr) {
      return false;
    }
    XmCatalog* other = catalog_->database->FindCatalog(source->testName);
    if (other == nullptr || other->recordElem == nullptr) return false;
    const XqNode* condition = node->where.get();
    uint64_t field = 0;
    std::vector<const XqNode*> others;
    if (!XqNode::IsKeyEqualityTest(condition, node->varName, var_, &field)) {
      if (condition->kind != kXqOperator || condition->op != kXqAnd) return false;
      bool found = false;
      for (const XqNodePtr& item : condition->items) {
        if (!found && XqNode::IsKeyEqualityTest(item.get(), node->varName, var_, &field)) {
          found = true;
        } else {
          others.push_back(item.get());
        }
      }
      if (!found) return false;
    }
    SqlBuilder text;
    text << alias_ << "." << provider_.ShortenIdentifier(BmStr::FromText("id")) << " IN ( SELECT "
         << provider_.ShortenIdentifier(MemberNameTable().GetName(field)) << " FROM "
         << provider_.ShortenIdentifier(MemberNameTable().GetName(other->name)) << " ts";
    const AdoConditionText inner(provider_, other, node->varName, "ts");
    for (size_t i = 0; i < others.size(); ++i) {
      BmStr part;
      if (!inner.Whole(others[i], &part)) return false;
      text << (i == 0 ? " WHERE " : " AND ") << part;
    }
    text << " )";
    *out = text.Str();
    return true;
  }

  // The whole node as SQL, or false.
  bool Whole(const XqNode* node, BmStr* out) const {
    if (node == nullptr) return false;
    switch (node->kind) {
      case kXqCompare:
        return Compare(node, out);
      case kXqOperator: {
        if ((node->op != kXqAnd && node->op != kXqOr) || node->items.empty()) return false;
        std::vector<BmStr> parts(node->items.size());
        for (size_t i = 0; i < node->items.size(); ++i) {
          if (!Whole(node->items[i].get(), &parts[i])) return false;
        }
        *out = node->op == kXqOr ? JoinParts(parts, " OR ", " AND ")
                                 : JoinParts(parts, " AND ", " OR ");
        return true;
      }
      case kXqSome:
        return Some(node, out);
      case kXqCall:
        if (NameIs(node->funcName, "MatchSome")) return MatchSome(node, out);
        if (NameIs(node->funcName, "PathExists")) return PathExists(node, out);
        if (NameIs(node->funcName, "doc-contains")) return DocContains(node, out);
        return false;
      default:
        return false;
    }
  }

  // The translated part in *out; *rest the part left for memory (null when
  // none): the untranslated items of a top-level "and", else the whole
  // where. False when memory is out.
  bool Translate(const XqNode* where, BmStr* out, XqNodePtr* rest) const {
    if (Whole(where, out)) return true;
    out->Free();
    if (where->kind != kXqOperator || where->op != kXqAnd || where->items.empty()) {
      *rest = where->Clone();
      return *rest != nullptr;
    }
    std::vector<BmStr> parts;
    std::vector<const XqNode*> left;
    for (const XqNodePtr& item : where->items) {
      BmStr part;
      if (Whole(item.get(), &part)) {
        parts.push_back(part);
      } else {
        left.push_back(item.get());
      }
    }
    *out = JoinParts(parts, " AND ", " OR ");
    if (left.size() == 1) {
      *rest = left[0]->Clone();
      return *rest != nullptr;
    }
    auto node = std::make_unique<XqNode>(kXqOperator);
    node->op = kXqAnd;
    for (const XqNode* item : left) {
      node->items.push_back(item->Clone());
      if (node->items.back() == nullptr) return false;
    }
    *rest = std::move(node);
    return true;
  }

 private:
  const XmSqlStorageProvider& provider_;
  XmCatalog* catalog_;
  XmFormElem* record_;
  uint64_t var_;
  const char* alias_;  // "t", or "ts" inside a some's subquery
};

// The display columns of the joined tables, then the tables, r1 to rn.
void AppendJoins(const XmSqlStorageProvider& provider, const std::vector<AdoJoin>& joins,
                 const BmStr& table, const char* no_lock, SqlBuilder* sql) {
  for (size_t i = 0; i < joins.size(); ++i) {
    const BmStr r = StrConcatText("r", FormatUInt(i + 1));
    *sql << ", " << r << "." << provider.ShortenIdentifier(joins[i].column) << " AS "
         << provider.ShortenIdentifier(
                StrConcat(StrConcat(r, BmStr::FromText("__")), joins[i].column));
  }
  *sql << " FROM " << table << " AS t" << no_lock;
  for (size_t i = 0; i < joins.size(); ++i) {
    const AdoJoin& join = joins[i];
    const BmStr r = StrConcatText("r", FormatUInt(i + 1));
    *sql << "\r\n LEFT JOIN\r\n"
         << join.table << " AS " << r << no_lock << "\r\n ON t."
         << provider.ShortenIdentifier(join.local);
    if (join.inXml) {
      *sql << ".value( '" << join.local << "[1]'" << (join.idInteger ? ", 'bigint'" : ", 'varchar'")
           << " )";
    }
    *sql << " = " << r << "." << provider.ShortenIdentifier(BmStr::FromText("id"));
  }
}

// The rest of flwor run over the rows of seq (released here).
int FinishInMemory(XqNode* flwor, XmSqlSeq* seq, BmObject** out) {
  SqlXqHooks& hooks = GetSqlXqHooks();
  int status = 3;
  BmVariant value;
  if (hooks.eval_flwor_over_sql_seq != nullptr) {
    status = hooks.eval_flwor_over_sql_seq(flwor, seq, &value);
  }
  seq->Release();
  if (status != 0) return status;
  if (value.kind != kKindObject || value.object == nullptr) {
    ReleaseValueObject(value);
    return 3;
  }
  *out = value.object;
  return 0;
}

}  // namespace

int XmSqlStorageProvider::XQuery(XQueryRequest* query, XmCatalog* catalog, BmObject** out) {
  XqNode* flwor = query->flwor;
  if (flwor == nullptr || catalog == nullptr || flwor->clauses.empty()) return 3;
  const AdoConditionText translator(*this, catalog, FlworVariable(flwor), "t");
  BmStr where;
  bool has_rest = false;
  if (flwor->where != nullptr) {
    BmStr condition;
    XqNodePtr rest;
    if (!translator.Translate(flwor->where.get(), &condition, &rest)) return 5;
    has_rest = rest != nullptr;
    if (!has_rest && condition.length == 5 && memcmp(condition.Text(), "false", 5) == 0) {
      JsArray* empty = JsArray::New();
      if (empty == nullptr) return 5;
      *out = empty;
      return 0;
    }
    if (!condition.IsEmpty()) where = StrConcatText(" WHERE ", condition);
    flwor->where = std::move(rest);
  }
  std::vector<AdoJoin> joins;
  const BmStr order = translator.OrderBy(flwor->orderSpecs, &joins);
  const bool order_translated = !order.IsEmpty() || flwor->orderSpecs.empty();
  if (order_translated) flwor->orderSpecs.clear();
  if (has_rest) Warn("WARNING: XQuery cannot be fully optimized for SQL:  ", query->text);
  if (!order_translated) Warn("WARNING: XQuery order cannot be optimized for SQL:  ", query->text);

  const BmStr table = ShortenIdentifier(MemberNameTable().GetName(catalog->name));
  const char* no_lock = NoLockSuffix();
  TArray<uint64_t> fields;
  for (uint64_t atom : flwor->fieldNames) {
    if (fields.Append(atom) != 0) return 5;
  }
  SqlBuilder sql;
  sql << "SELECT " << BuildFieldExpr(catalog->recordElem, fields, BmStr::FromText("t"));
  if (joins.empty()) {
    sql << " FROM " << table << " t" << no_lock;
  } else {
    AppendJoins(*this, joins, table, no_lock, &sql);
  }
  sql << where << order;
  SqlBuilder count;
  count << "SELECT count(*) FROM " << table << " t" << no_lock << where;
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
  if (!has_rest && order_translated) {
    *out = seq;
    return 0;
  }
  return FinishInMemory(flwor, seq, out);
}
