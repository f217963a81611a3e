// Catalog FLWORs over an ADO table: the tests the server can answer on a
// plain column (a comparison with a literal, and those among the items of
// an "and") become the WHERE, plain-column order keys the ORDER BY; what
// stays goes with the FLWOR to the XQuery engine, which runs it over the
// rows read, announced by a console warning.
#include <new>
#include <vector>

#include "ado/xm_sql_seq.h"
#include "ado/xm_sql_storage_provider.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "script/js_ole_object.h"
#include "forms/xm_form_elem.h"
#include "sql/sql_builder.h"
#include "sql/sql_xq_translation.h"
#include "storage/xm_catalog.h"
#include "storage/xq_node.h"
#include "util/global_settings.h"

namespace {

constexpr const char* kCompareOperators[] = {"=", "<>", "<", "<=", ">", ">="};

bool NoLockOn() {
  return GlobalSettings.GetValue("SQL-NOLOCK") == nullptr || IsGlobalSettingOn("SQL-NOLOCK");
}

void Warn(const char* text, const BmStr& query) {
  WriteLogLine("", StrConcatText(text, query).Text(), 255);
}

class AdoConditionText {
 public:
  AdoConditionText(const XmSqlStorageProvider& provider, XmFormElem* record, uint64_t var)
      : provider_(provider), record_(record), var_(var) {}

  // "t." + the column of a one-step path of the range variable to a field
  // kept as a plain column; empty for anything else.
  BmStr Column(const XqNode* node) const {
    if (node == nullptr || node->kind != kXqRecordPath || record_ == nullptr) return BmStr();
    const XqNode* left = node->left.get();
    const XqNode* step = node->right.get();
    if (left == nullptr || left->kind != kXqVarRef || left->varName != var_ || step == nullptr ||
        step->kind != kXqRecordStep || step->axis != kXqAxisChild ||
        step->testKind != kXqTestName) {
      return BmStr();
    }
    const XmFormElem* field = record_->ChildByAtom(step->testName);
    if (field == nullptr || field->IsMultiple() || field->temp ||
        field->type == kFormElemRecord || field->type == kFormElemMethod) {
      return BmStr();
    }
    return StrConcatText("t.", provider_.ShortenIdentifier(field->GetName()));
  }

  // A value comparison of such a column with a literal.
  bool Compare(const XqNode* node, BmStr* out) const {
    if (node->kind != kXqCompare || node->cmpOp >= kXqValueCompareCount) return false;
    const XqNode* literal = node->right.get();
    if (literal == nullptr || literal->kind != kXqLiteral) return false;
    const BmVariant& value = literal->value;
    if (value.kind != kKindNull && value.kind != kKindString && value.kind != kKindInteger &&
        value.kind != kKindReal && value.kind != kKindBool) {
      return false;
    }
    BmStr column = Column(node->left.get());
    if (column.IsEmpty()) return false;
    SqlBuilder text;
    text << column;
    if (value.kind == kKindNull && node->cmpOp <= 1) {
      text << (node->cmpOp == 0 ? " IS NULL" : " IS NOT NULL");
    } else {
      text << " " << kCompareOperators[node->cmpOp] << " " << provider_.FormatSqlLiteral(value);
    }
    *out = text.Str();
    return true;
  }

  // The translated part in *out; *rest the part left for memory (null when
  // none). False when memory is out.
  bool Translate(const XqNode* where, BmStr* out, XqNodePtr* rest) const {
    if (Compare(where, out)) return true;
    if (where->kind != kXqOperator || where->op != kXqAnd || where->items.empty()) {
      *rest = where->Clone();
      return *rest != nullptr;
    }
    SqlBuilder text;
    std::vector<const XqNode*> left;
    for (const XqNodePtr& item : where->items) {
      BmStr part;
      if (item != nullptr && Compare(item.get(), &part)) {
        text << (text.empty() ? "" : " AND ") << part;
      } else {
        left.push_back(item.get());
      }
    }
    *out = text.Str();
    if (left.empty()) return true;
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
  XmFormElem* record_;
  uint64_t var_;
};

}  // namespace

int XmSqlStorageProvider::XQuery(XQueryRequest* query, XmCatalog* catalog, BmObject** out) {
  XqNode* flwor = query->flwor;
  if (flwor == nullptr || catalog == nullptr || flwor->clauses.empty()) return 3;
  AdoConditionText translator(*this, catalog->recordElem, FlworVariable(flwor));
  BmStr where;
  bool has_rest = false;
  if (flwor->where != nullptr) {
    BmStr condition;
    XqNodePtr rest;
    if (!translator.Translate(flwor->where.get(), &condition, &rest)) return 5;
    if (!condition.IsEmpty()) where = StrConcatText(" WHERE ", condition);
    has_rest = rest != nullptr;
    flwor->where = std::move(rest);
  }
  SqlBuilder order;
  for (const XqOrderSpec& entry : flwor->orderSpecs) {
    BmStr column = translator.Column(entry.key.get());
    if (column.IsEmpty()) {
      order = SqlBuilder();
      break;
    }
    order << (order.empty() ? " ORDER BY " : ", ") << column
          << (entry.ascending ? " ASC" : " DESC");
  }
  const bool order_translated = !order.empty() || flwor->orderSpecs.empty();
  if (order_translated) flwor->orderSpecs.clear();
  if (has_rest) Warn("WARNING: XQuery cannot be fully optimized for SQL:  ", query->text);
  if (!order_translated) Warn("WARNING: XQuery order cannot be optimized for SQL:  ", query->text);

  SqlBuilder from;
  from << " FROM " << ShortenIdentifier(MemberNameTable().GetName(catalog->name)) << " t"
       << (dialect == kSqlDialectMsSql && NoLockOn() ? " WITH (NOLOCK)" : "") << where;
  TArray<uint64_t> fields;
  for (uint64_t atom : flwor->fieldNames) {
    if (fields.Append(atom) != 0) return 5;
  }
  SqlBuilder sql;
  sql << "SELECT " << BuildFieldExpr(catalog->recordElem, fields, BmStr::FromText("t"))
      << from.Str() << order.Str();
  JsOleObject* connection = nullptr;
  if (int status = OpenAdoConnection(&connection)) return status;
  JsOleObject* rows = nullptr;
  int status = OpenRecordset(connection, sql.Str(), &rows);
  connection->Release();
  if (status != 0) return status;
  XmSqlSeq* seq = nullptr;
  if ((status = XmSqlSeq::New(this, catalog->recordElem, rows, sql.Str(),
                              StrConcatText("SELECT count(*)", from.Str()), fields, &seq))) {
    return status;
  }
  if (!has_rest && order_translated) {
    *out = seq;
    return 0;
  }
  SqlXqHooks& hooks = GetSqlXqHooks();
  status = 3;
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
