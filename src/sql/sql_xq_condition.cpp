// XQuery where conditions as SQL conditions: comparisons of fields with
// literals, and/or, some-satisfies over another catalog, MatchSome,
// PathExists and doc-contains. Shapes the server cannot evaluate are no
// error: they stay for memory.
#include <cstring>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "documents/save_hooks.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "sql/sql_builder.h"
#include "sql/sql_storage.h"
#include "sql/sql_xq_translation.h"
#include "storage/own_ft_search.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"

namespace {

constexpr const char* kSqlOperators[] = {"=", "<>", "<", "<=", ">", ">="};

uint64_t Atom(const char* name) { return MemberNameTable().InternText(name); }

// The form elements a field path reaches from the record form, first the
// record's child; false when it is no field path of var.
bool ResolvePath(const XqNode* node, uint64_t var, XmFormElem* record, TArray<XmFormElem*>* path) {
  if (node == nullptr || node->kind != kXqRecordPath || record == nullptr) return false;
  const XqNode* left = node->left.get();
  const XqNode* step = node->right.get();
  if (left == nullptr || step == nullptr || step->kind != kXqRecordStep || step->axis != kXqAxisChild ||
      step->testKind != kXqTestName) {
    return false;
  }
  XmFormElem* parent = record;
  if (left->kind == kXqVarRef) {
    if (left->varName != var) return false;
  } else {
    if (!ResolvePath(left, var, record, path)) return false;
    parent = (*path)[path->count - 1];
  }
  XmFormElem* child = parent->ChildByAtom(step->testName);
  return child != nullptr && path->Append(child) == 0;
}

bool IsLiteral(const XqNode* node) { return node != nullptr && node->kind == kXqLiteral; }

// A child step over records with a name test.
bool IsNameStep(const XqNode* node) {
  return node->kind == kXqRecordStep && node->axis == kXqAxisChild &&
         node->testKind == kXqTestName;
}

BmStr Column(const SqlStorage& s, const char* alias, const XmFormElem* element) {
  return StrConcat(StrConcatText(alias, BmStr::FromText(".")),
                   s.QuoteIdentifier(FitIdentifier(s, element->GetName())));
}

BmStr IdColumn(const SqlStorage& s, const char* alias) {
  return StrConcat(StrConcatText(alias, BmStr::FromText(".")),
                   s.QuoteIdentifier(BmStr::FromText("id")));
}

BmStr NoRows(const SqlStorage& s) {
  return BmStr::FromText(s.dbType == kSqlDbPostgres ? "false" : "1 = 0");
}

bool Contains(const BmStr& text, const char* part) { return strstr(text.Text(), part) != nullptr; }

BmStr CatalogTable(const SqlStorage& s, const XmCatalog* catalog) {
  return s.QuoteIdentifier(MemberNameTable().GetName(catalog->name));
}

class Translator {
 public:
  Translator(SqlStorage* storage, SqlXqTranslation* translation, XmCatalog* catalog, uint64_t var,
             const char* alias)
      : s_(*storage), t_(translation), catalog_(catalog), var_(var), alias_(alias) {}

  bool Translate(const XqNode* node, BmStr* out, XqNodePtr* rest) {
    if (node == nullptr) return false;
    switch (node->kind) {
      case kXqCompare:
        return Compare(node, out);
      case kXqOperator:
        if (node->op == kXqAnd) return And(node, out, rest);
        if (node->op == kXqOr) return Or(node, out);
        return false;
      case kXqSome:
        return Some(node, out);
      case kXqCall:
        return Call(node, out);
      default:
        return false;
    }
  }

 private:
  XmFormElem* Record() const { return catalog_ != nullptr ? catalog_->recordElem : nullptr; }

  bool Compare(const XqNode* node, BmStr* out) {
    TArray<XmFormElem*> path;
    if (node->cmpOp >= kXqValueCompareCount || !IsLiteral(node->right.get()) ||
        !ResolvePath(node->left.get(), var_, Record(), &path)) {
      return false;
    }
    XmFormElem* target = path[path.count - 1];
    if (target->IsMethod()) return false;
    const BmVariant& value = node->right->value;
    if (path.count == 1 && !target->IsMultiple()) {
      SqlBuilder text;
      text << Column(s_, alias_, target) << " ";
      if (value.kind == kKindNull && node->cmpOp == 0) {
        text << "IS NULL";
      } else if (value.kind == kKindNull && node->cmpOp == 1) {
        text << "IS NOT NULL";
      } else {
        text << kSqlOperators[node->cmpOp] << " " << s_.FormatSqlLiteral(value);
      }
      *out = text.Str();
      return true;
    }
    *out = s_.XmlCompareCondition(Column(s_, alias_, path[0]), path,
                                  node->cmpOp, value);
    return !out->IsEmpty();
  }

  bool And(const XqNode* node, BmStr* out, XqNodePtr* rest) {
    SqlBuilder text;
    bool any = false;
    auto remaining = std::make_unique<XqNode>(kXqOperator);
    remaining->op = kXqAnd;
    for (const XqNodePtr& operand : node->items) {
      BmStr part;
      if (Translate(operand.get(), &part, nullptr)) {
        if (any) text << " AND ";
        any = true;
        if (Contains(part, " OR ")) {
          text << "( " << part << " )";
        } else {
          text << part;
        }
      } else {
        remaining->items.push_back(operand->Clone());
      }
    }
    *out = any ? text.Str() : BmStr();
    if (remaining->items.empty()) return true;
    if (rest != nullptr) {
      if (remaining->items.size() == 1) {
        *rest = std::move(remaining->items[0]);
      } else {
        *rest = std::move(remaining);
      }
    }
    return false;
  }

  bool Or(const XqNode* node, BmStr* out) {
    SqlBuilder text;
    bool first = true;
    for (const XqNodePtr& operand : node->items) {
      BmStr part;
      if (!Translate(operand.get(), &part, nullptr)) return false;
      if (!first) text << " OR ";
      first = false;
      if (Contains(part, " AND ")) {
        text << "( " << part << " )";
      } else {
        text << part;
      }
    }
    *out = text.Str();
    return !first;
  }

  bool Some(const XqNode* node, BmStr* out) {
    const XqNode* source = node->inExpr.get();
    if (source == nullptr || source->kind != kXqRecordStep || source->testKind != kXqTestName || catalog_ == nullptr ||
        catalog_->database == nullptr) {
      return false;
    }
    XmCatalog* other = catalog_->database->FindCatalog(source->testName);
    if (other == nullptr || node->where == nullptr) return false;
    const XqNode* condition = node->where.get();
    uint64_t field = 0;
    std::vector<const XqNode*> others;
    if (!XqNode::IsKeyEqualityTest(condition, node->varName, var_, &field)) {
      if (condition->kind != kXqOperator || condition->op != kXqAnd) return false;
      bool found = false;
      for (const XqNodePtr& operand : condition->items) {
        if (!found && XqNode::IsKeyEqualityTest(operand.get(), node->varName, var_, &field)) {
          found = true;
        } else {
          others.push_back(operand.get());
        }
      }
      if (!found) return false;
    }
    SqlBuilder text;
    text << IdColumn(s_, alias_) << " IN ( SELECT "
         << s_.QuoteIdentifier(FitIdentifier(s_, MemberNameTable().GetName(field))) << " FROM "
         << CatalogTable(s_, other) << " ts";
    Translator inner(&s_, t_, other, node->varName, "ts");
    bool first = true;
    for (const XqNode* operand : others) {
      BmStr part;
      if (!inner.Translate(operand, &part, nullptr)) return false;
      text << (first ? " WHERE " : " AND ") << part;
      first = false;
    }
    text << " )";
    *out = text.Str();
    return true;
  }

  bool Call(const XqNode* node, BmStr* out) {
    if (node->funcName == Atom("MatchSome")) return MatchSome(node, out);
    if (node->funcName == Atom("PathExists")) return PathExists(node, out);
    if (node->funcName == Atom("doc-contains")) {
      int status = DocContains(node, out);
      if (status != 0 && t_->status == 0) t_->status = status;
      return true;
    }
    return false;
  }

  // Whether element values go into XPath as SQL literals: an integer
  // target in a column that an XML schema collection types.
  bool TypedIntegerColumn(const TArray<XmFormElem*>& path) const {
    if (path[path.count - 1]->type != kFormElemInteger) return false;
    const TableSpec* table = s_.schemaCache.FindTable(MemberNameTable().GetName(catalog_->name));
    if (table == nullptr) return false;
    BmStr name = FitIdentifier(s_, path[0]->GetName());
    for (const ColumnSpec& column : table->columns) {
      if (SameName(column.name, name)) return !column.xmlSchemaCollection.IsEmpty();
    }
    return false;
  }

  bool MatchSome(const XqNode* node, BmStr* out) {
    if (node->args.size() < 2) return false;
    TArray<XmFormElem*> path;
    if (!ResolvePath(node->args[0].get(), var_, Record(), &path)) return false;
    const XqNode* values = node->args[1].get();
    VariantArray list;
    bool single = IsLiteral(values);
    if (!single) {
      if (values == nullptr || values->kind != kXqSequence) return false;
      for (const XqNodePtr& item : values->items) {
        if (!IsLiteral(item.get()) || AppendVariantCopy(&list, item->value) != 0) {
          FreeVariantArray(&list);
          return false;
        }
      }
    }
    XmFormElem* target = path[path.count - 1];
    SqlBuilder text;
    if (!target->IsMultiple() && path.count == 1) {
      if (single) {
        text << Column(s_, alias_, target) << " = " << s_.FormatSqlLiteral(values->value);
      } else if (list.count == 0) {
        text << IdColumn(s_, alias_) << " = 0";
      } else {
        text << Column(s_, alias_, target) << " IN ( ";
        for (uint64_t i = 0; i < list.count; ++i) {
          if (i != 0) text << ", ";
          text << s_.FormatSqlLiteral(*list[i]);
        }
        text << " )";
      }
    } else {
      bool literal = TypedIntegerColumn(path);
      BmStr column = Column(s_, alias_, path[0]);
      if (single) {
        text << s_.ElementEqualsCondition(column, path, values->value, literal);
      } else if (list.count == 0) {
        text << NoRows(s_);
      } else {
        text << s_.ElementInListCondition(column, path, list, literal);
      }
    }
    FreeVariantArray(&list);
    *out = text.Str();
    return true;
  }

  bool PathExists(const XqNode* node, BmStr* out) {
    if (node->args.size() < 2 || !IsLiteral(node->args[1].get()) ||
        node->args[1]->value.kind != kKindString) {
      return false;
    }
    TArray<XmFormElem*> path;
    if (!ResolvePath(node->args[0].get(), var_, Record(), &path) || path.count != 1) {
      return false;
    }
    BmStr xpath = StrConcat(SqlStorage::ElementPathText(path), BmStr::FromText("/"));
    xpath = StrConcat(xpath, node->args[1]->value.text.Replace("'", "''"));
    *out = s_.XmlExistsCondition(FitIdentifier(s_, path[0]->GetName()), xpath);
    return true;
  }

  int DocContains(const XqNode* node, BmStr* out) {
    if (node->args.size() < 3) return 16;
    TArray<XmFormElem*> path;
    const XqNode* search = node->args[2].get();
    if (!ResolvePath(node->args[0].get(), var_, Record(), &path) || path.count != 1 ||
        path[0]->name != Atom("id") || !IsLiteral(search) || search->value.kind != kKindString) {
      return 3;
    }
    const BmStr& text = search->value.text;
    if (s_.sqlFullText) {
      BmStr q = s_.FullTextCondition(text).Replace("'", "''");
      SqlBuilder sql;
      sql << "CONTAINS( " << alias_ << ".*, '" << q << "')";
      if (path[0]->type != kFormElemString) {
        sql << " OR " << IdColumn(s_, alias_) << " IN ( SELECT "
            << s_.QuoteIdentifier(BmStr::FromText("doc_id")) << " FROM "
            << s_.QuoteIdentifier(BmStr::FromText(kLargeFieldsTable))
            << " tlf WHERE CONTAINS( tlf.*, '" << q << "') )";
      }
      *out = sql.Str();
      return 0;
    }
    if (!FtV2On()) return RaiseError("Fulltext search v1 cannot be used with SQL v2 engine");
    XmDb* db = catalog_->database;
    BmStr type_name = SingularizeName(MemberNameTable().GetName(catalog_->name));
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
        *out = NoRows(s_);
      } else {
        BmStr list;
        status = BuildIdList(ids, &list);
        if (status == 0) {
          SqlBuilder sql;
          sql << IdColumn(s_, alias_) << " IN (" << list << ")";
          *out = sql.Str();
        }
      }
    }
    for (BmVariant* id : ids) ReleaseValueObject(*id);
    FreeVariantArray(&ids);
    return status;
  }

  int BuildIdList(const VariantArray& ids, BmStr* out) {
    if (s_.inClauseLimit != 0 && ids.count > s_.inClauseLimit) return BuildIdTempTable(ids, out);
    SqlBuilder text;
    for (uint64_t i = 0; i < ids.count; ++i) {
      if (i != 0) text << ",";
      text << s_.FormatSqlLiteral(*ids[i]);
    }
    *out = text.Str();
    return 0;
  }

  // Each long list fills a table of its own (#temp_table_1, _2, ...), so
  // two conditions of one query keep their ids apart; string ids get a
  // column wide enough for any key.
  int BuildIdTempTable(const VariantArray& ids, BmStr* out) {
    bool integers = ids[0]->kind == kKindInteger;
    SqlBuilder table;
    table << "#temp_table_" << static_cast<uint64_t>(++t_->tempTables) << (integers ? "" : "s");
    BmStr name = table.Str();
    BmStr key = s_.QuoteIdentifier(BmStr::FromText("key"));
    SqlBuilder sql;
    sql << "SET NOCOUNT ON;\r\nIF OBJECT_ID('tempdb.." << name
        << "') IS NOT NULL\r\nTRUNCATE TABLE " << name << "\r\nELSE\r\nCREATE TABLE " << name
        << " ( " << key << " " << (integers ? "bigint" : "varchar(900)") << " primary key );\r\n";
    uint64_t batch = s_.tempTableBatchSize != 0 ? s_.tempTableBatchSize : ids.count;
    for (uint64_t i = 0; i < ids.count; ++i) {
      if (i % batch == 0) sql << "INSERT INTO " << name << " (" << key << ") VALUES ";
      sql << "(" << s_.FormatSqlLiteral(*ids[i]) << ")";
      sql << ((i + 1) % batch == 0 || i + 1 == ids.count ? ";\r\n" : ",");
    }
    BmStr text = sql.Str();
    uint64_t written = 0;
    if (int status = t_->prefix.Write(text.Text(), text.length, &written)) return status;
    SqlBuilder list;
    list << "SELECT " << key << " FROM " << name;
    *out = list.Str();
    return 0;
  }

  SqlStorage& s_;
  SqlXqTranslation* t_;
  XmCatalog* catalog_;
  uint64_t var_;
  const char* alias_;
};

// The steps of a path from var, in order; calls count as steps.
bool CollectSteps(const XqNode* node, uint64_t var, std::vector<const XqNode*>* steps) {
  if (node == nullptr || node->kind != kXqRecordPath || node->left == nullptr ||
      node->right == nullptr) {
    return false;
  }
  const XqNode* left = node->left.get();
  if (left->kind == kXqVarRef) {
    if (left->varName != var) return false;
  } else if (!CollectSteps(left, var, steps)) {
    return false;
  }
  const XqNode* step = node->right.get();
  if (!IsNameStep(step) && step->kind != kXqCall) return false;
  steps->push_back(step);
  return true;
}

}  // namespace

SqlXqHooks& GetSqlXqHooks() {
  static SqlXqHooks hooks;
  return hooks;
}

bool TranslateXqCondition(SqlStorage* storage, const XqNode* node, SqlXqTranslation* translation,
                          XmCatalog* catalog, uint64_t var, const char* alias, BmStr* out,
                          XqNodePtr* rest) {
  Translator translator(storage, translation, catalog, var, alias);
  return translator.Translate(node, out, rest);
}

bool TranslateOrderKey(SqlStorage* storage, const XqOrderSpec& entry,
                       SqlXqTranslation* translation, BmStr* out) {
  const SqlStorage& s = *storage;
  XqNode* flwor = translation->flwor;
  XmCatalog* catalog = flwor->catalog;
  XmFormElem* record = catalog != nullptr ? catalog->recordElem : nullptr;
  std::vector<const XqNode*> steps;
  if (record == nullptr || !CollectSteps(entry.key.get(), FlworVariable(flwor), &steps)) return false;
  SqlBuilder text;
  if (!IsNameStep(steps[0])) return false;
  XmFormElem* local = record->ChildByAtom(steps[0]->testName);
  if (local == nullptr) return false;
  if (steps.size() == 1) {
    if (local->IsMethod()) return false;
    text << s.QuoteIdentifier(FitIdentifier(s, local->GetName()));
    if (local->name == Atom("id")) translation->orderedById = true;
  } else {
    bool disp_name =
        steps.size() == 2 && IsNameStep(steps[1]) && steps[1]->testName == Atom("ForeignDispName");
    bool foreign_elem = steps.size() == 3 && steps[1]->kind == kXqCall &&
                        steps[1]->funcName == Atom("ForeignElem") && IsNameStep(steps[2]);
    if ((!disp_name && !foreign_elem) || !local->foreignArray || catalog->database == nullptr) {
      return false;
    }
    BmStr source = local->foreignArray->ToSourceText();
    uint64_t catalog_atom = 0;
    if (!MemberNameTable().FindAtom(source.Text(), source.length, &catalog_atom)) return false;
    XmCatalog* foreign = catalog->database->FindCatalog(catalog_atom);
    if (foreign == nullptr || foreign->recordElem == nullptr) return false;
    const XmFormElem* field = nullptr;
    if (foreign_elem) {
      field = foreign->recordElem->ChildByAtom(steps[2]->testName);
    } else {
      if (foreign->recordElem->primaryDispName) {
        BmStr disp = foreign->recordElem->primaryDispName->ToSourceText();
        field = foreign->recordElem->ChildByName(std::string_view(disp.Text(), disp.length));
      }
      if (field == nullptr) field = foreign->recordElem->ChildByName("name");
    }
    if (field == nullptr) return false;
    SqlJoin join;
    join.foreignTable = CatalogTable(s, foreign);
    join.localField = FitIdentifier(s, local->GetName());
    join.localMultiple = local->IsMultiple();
    join.localIdInteger = local->type == kFormElemInteger;
    join.foreignField = FitIdentifier(s, field->GetName());
    translation->joins.push_back(join);
    text << "r" << static_cast<uint64_t>(translation->joins.size()) << "."
         << s.QuoteIdentifier(join.foreignField);
  }
  text << (entry.ascending ? " ASC" : " DESC");
  *out = text.Str();
  return true;
}
