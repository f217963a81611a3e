// XQuery where conditions as SQL conditions: comparisons of fields with
// literals, and/or, some-satisfies over another catalog, MatchSome,
// PathExists and doc-contains. Shapes the server cannot evaluate are no
// error: they stay for memory. Fields in plain columns are written here;
// fields inside XML columns and full text are the dialect's.
#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "forms/xm_form_elem.h"
#include "host/runtime_helpers.h"
#include "sql/sql_builder.h"
#include "sql/sql_text_rules.h"
#include "sql/sql_xq_translation.h"
#include "sql_name_atom.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"

namespace {

// Indexed by cmpOp, so the order is fixed: NullPasses and Compare also rely on 0 and 1 being the
// equality tests and 2 to 5 the ordering ones.
constexpr const char* kSqlOperators[] = {"=", "<>", "<", "<=", ">", ">="};

bool IsLiteral(const XqNode* node) { return node != nullptr && node->kind == kXqLiteral; }

// Whether memory keeps a row whose field has no value (a NULL column) for
// a comparison with the literal: a text field then reads as the empty
// text, any other field is unequal to every value and below them all.
bool NullPasses(const XmFormElem* field, uint32_t op, const BmVariant& literal) {
  if (literal.kind == kKindNull) return false;  // "=" and "!=" test IS [NOT] NULL
  // Having no value counts as unequal and lowest, so <>, < and <= hold while =, > and >= fail.
  if (field->type != kFormElemString) return op == 1 || op == 2 || op == 3;
  BmVariant empty;
  empty.SetString(BmStr());
  // The empty text stands in for the missing one: against the literal "x", "=" fails and "!="
  // passes; against "" it is the other way round.
  if (op <= 1) return empty.Equals(literal) == (op == 0);
  const int32_t c = BmVariant::Compare(empty, literal, false);
  return op == 2 ? c < 0 : op == 3 ? c <= 0 : op == 4 ? c > 0 : c >= 0;
}

// A child step over records with a name test.
bool IsNameStep(const XqNode* node) {
  return node->kind == kXqRecordStep && node->axis == kXqAxisChild && node->testKind == kXqTestName;
}

// A field its own column holds: one step, not MULTIPLE, not a record
// (whose XML neither compares nor sorts).
bool IsPlain(const SqlXqPath& path) {
  return path.count == 1 && !path[0]->IsMultiple() && path[0]->type != kFormElemRecord;
}

bool IsOperator(const XqNode* node, uint32_t op) {
  return node->kind == kXqOperator && node->op == op;
}

// part joined into a conjunction: wrapped when it is a disjunction (an or,
// or a full-text test of the row OR its large fields).
void AppendConjunct(const BmStr& part, bool disjunction, SqlBuilder* text) {
  // AND binds tighter than OR in SQL: without the brackets, a OR b AND c would be read as a OR (b
  // AND c).
  if (disjunction) {
    *text << "( " << part << " )";
  } else {
    *text << part;
  }
}

// A relative path of name steps only ("tag", "a/b"): nothing a probe's
// text could turn into another test.
bool IsNameStepPath(const BmStr& text) {
  if (text.length == 0) return false;
  // True before the first character of a step, where a slash, digit, "-" or "." is refused. So
  // "a/b-2" passes, while "/a", "a//b", "a/" and "2a" fail.
  bool at_start = true;
  for (uint64_t i = 0; i < text.length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text.data[i]);
    if (c == '/') {
      if (at_start) return false;
      at_start = true;
      continue;
    }
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    const bool inner = (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!letter && !(inner && !at_start)) return false;
    at_start = false;
  }
  return !at_start;
}

BmStr CatalogTable(const SqlXqDialect& d, const XmCatalog* catalog) {
  return d.Quote(MemberNameTable().GetName(catalog->name));
}

// Turns one condition tree into SQL text by recursion through Translate. True means the node needs
// no test in memory, or that an error was recorded in the translation. False means memory still
// has work to do; only an and may then leave usable text in *out, covering the operands that did
// translate.
class Translator {
 public:
  Translator(const SqlXqDialect& dialect, SqlXqTranslation* translation, const SqlXqScope& scope)
      : d_(dialect), t_(translation), scope_(scope) {}

  // *disjunction (when asked): whether *out is joined by OR at its top,
  // so that a conjunction holding it must wrap it. Decided by the node,
  // never by the text, whose values may hold any word.
  bool Translate(const XqNode* node, BmStr* out, XqNodePtr* rest, bool* disjunction = nullptr) {
    bool is_or = false;
    bool done = false;
    if (node != nullptr) {
      switch (node->kind) {
        case kXqCompare:
          done = Compare(node, out);
          break;
        case kXqOperator:
          // Only a conjunction gets rest, because only it can be divided: SQL testing some of its
          // operands returns too many rows at worst, and memory can test the others afterwards. An
          // or with an operand left out would lose rows.
          if (node->op == kXqAnd) done = And(node, out, rest);
          if (node->op == kXqOr) done = is_or = Or(node, out);
          break;
        case kXqSome:
          done = Some(node, out);
          break;
        case kXqCall:
          done = Call(node, out, &is_or);
          break;
        default:
          break;
      }
    }
    if (disjunction != nullptr) *disjunction = is_or;
    return done;
  }

 private:
  BmStr Column(const XmFormElem* element) const {
    return StrConcat(StrConcatText(scope_.alias, BmStr::FromText(".")),
                     d_.Quote(d_.FitName(element->GetName())));
  }
  BmStr IdColumn() const {
    return StrConcat(StrConcatText(scope_.alias, BmStr::FromText(".")),
                     d_.Quote(BmStr::FromText("id")));
  }

  bool Compare(const XqNode* node, BmStr* out) {
    SqlXqPath path;
    // The operator check also keeps cmpOp within kSqlOperators. The literal must stand on the
    // right; 5 = $x/a is not turned round and stays for memory.
    if (node->cmpOp >= kXqValueCompareCount || !IsLiteral(node->right.get()) ||
        !ResolveSqlXqPath(node->left.get(), scope_, &path)) {
      return false;
    }
    const BmVariant& value = node->right->value;
    if (!IsPlain(path)) {
      *out = d_.XmlCompare(scope_, path, node->cmpOp, value);
      // Empty text is the dialect's way of saying it has no SQL for this test, so the comparison
      // stays for memory.
      return !out->IsEmpty();
    }
    SqlBuilder text;
    const BmStr column = Column(path[0]);
    // Texts are ordered by their characters' codes in memory, whatever the
    // database's collation.
    const BmStr compared =
        path[0]->type == kFormElemString && node->cmpOp >= 2 && value.kind == kKindString
            ? d_.TextOrderColumn(column)
            : column;
    // In SQL a comparison with NULL by = or <> is never true, so these two need the IS forms.
    if (value.kind == kKindNull && node->cmpOp <= 1) {
      text << column << " " << (node->cmpOp == 0 ? "IS NULL" : "IS NOT NULL");
    } else if (NullPasses(path[0], node->cmpOp, value)) {
      // A NULL would fail the test in SQL where memory keeps the row.
      text << "( " << compared << " " << kSqlOperators[node->cmpOp] << " " << d_.Literal(value)
           << " OR " << column << " IS NULL )";
    } else {
      // NullPasses was false, so a NULL column failing this test in SQL agrees with memory.
      text << compared << " " << kSqlOperators[node->cmpOp] << " " << d_.Literal(value);
    }
    *out = text.Str();
    return true;
  }

  bool And(const XqNode* node, BmStr* out, XqNodePtr* rest) {
    SqlBuilder text;
    bool any = false;
    // Collects copies of the operands SQL cannot take, under an and of their own; the source tree
    // stays unchanged.
    auto remaining = std::make_unique<XqNode>(kXqOperator);
    remaining->op = kXqAnd;
    for (const XqNodePtr& operand : node->items) {
      BmStr part;
      bool disjunction = false;
      // No rest is passed down: a nested and that translates only in part counts as untranslated,
      // its partial text is dropped and the whole operand goes to remaining.
      if (Translate(operand.get(), &part, nullptr, &disjunction)) {
        if (any) text << " AND ";
        any = true;
        AppendConjunct(part, disjunction, &text);
      } else {
        remaining->items.push_back(operand->Clone());
      }
    }
    *out = any ? text.Str() : BmStr();
    // From here on some operand was left over. *out keeps the translated ones for the caller to
    // narrow the rows with, and the result is false even so, because those rows still need the
    // rest tested.
    if (remaining->items.empty()) return true;
    if (rest != nullptr) {
      // A single leftover is handed over bare, so the caller gets no and with one operand.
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
      // One untranslatable operand fails the whole or, since rows matching that operand alone
      // would be missing from the SQL result.
      if (!Translate(operand.get(), &part, nullptr)) return false;
      if (!first) text << " OR ";
      first = false;
      // Nested or operands and full-text tests need no brackets here, as they are joined by OR
      // too.
      if (IsOperator(operand.get(), kXqAnd)) {
        text << "( " << part << " )";
      } else {
        text << part;
      }
    }
    *out = text.Str();
    // An or without operands has no text to give and counts as untranslated.
    return !first;
  }

  // some $y in Other satisfies $y/f = $x/id [and tests of $y]: the ids
  // the other catalog's matching rows point to.
  bool Some(const XqNode* node, BmStr* out) {
    const XqNode* source = node->inExpr.get();
    XmCatalog* catalog = scope_.catalog;
    if (source == nullptr || !IsNameStep(source) || catalog == nullptr ||
        catalog->database == nullptr || node->where == nullptr) {
      return false;
    }
    XmCatalog* other = catalog->database->FindCatalog(source->testName);
    if (other == nullptr || other->recordElem == nullptr) return false;
    const XqNode* condition = node->where.get();
    uint64_t field = 0;
    std::vector<const XqNode*> others;
    // The link between the two catalogs is required: either it is the whole condition, or it is
    // one operand of a top-level and. IsKeyEqualityTest hands back the name of the linking field
    // in field.
    if (!XqNode::IsKeyEqualityTest(condition, node->varName, scope_.var, &field)) {
      if (condition->kind != kXqOperator || condition->op != kXqAnd) return false;
      bool found = false;
      for (const XqNodePtr& operand : condition->items) {
        // The first link found becomes the selected column; a further one goes to others and has
        // to translate as an ordinary test.
        if (!found && XqNode::IsKeyEqualityTest(operand.get(), node->varName, scope_.var, &field)) {
          found = true;
        } else {
          others.push_back(operand.get());
        }
      }
      if (!found) return false;
    }
    SqlBuilder text;
    // With the outer alias t, some $y in orders satisfies $y/person_id = $x/id and $y/state = 1
    // gives, names unquoted, t.id IN ( SELECT person_id FROM orders ts WHERE ts.state = 1 ).
    text << IdColumn() << " IN ( SELECT " << d_.Quote(d_.FitName(MemberNameTable().GetName(field)))
         << " FROM " << CatalogTable(d_, other) << " ts";
    // Inside the subquery paths must start at the inner variable: ResolveSqlXqPath compares it
    // with scope.var, so a test that reads $x fails to resolve and the whole some stays for
    // memory.
    SqlXqScope inner_scope;
    inner_scope.catalog = other;
    inner_scope.var = node->varName;
    inner_scope.alias = "ts";
    Translator inner(d_, t_, inner_scope);
    bool first = true;
    for (const XqNode* operand : others) {
      BmStr part;
      bool disjunction = false;
      // All or nothing: a test left out would let in ids whose rows do not satisfy the condition,
      // and there is no way to report a partial some.
      if (!inner.Translate(operand, &part, nullptr, &disjunction)) return false;
      text << (first ? " WHERE " : " AND ");
      AppendConjunct(part, disjunction, &text);
      first = false;
    }
    text << " )";
    *out = text.Str();
    return true;
  }

  bool Call(const XqNode* node, BmStr* out, bool* disjunction) {
    if (node->funcName == Atom("MatchSome")) return MatchSome(node, out);
    if (node->funcName == Atom("PathExists")) return PathExists(node, out);
    if (node->funcName == Atom("doc-contains")) {
      // Cleared first because SqlContainsCondition only ever sets it; a value left from an earlier
      // full-text test would otherwise put brackets around this one.
      t_->disjunction = false;
      int status = d_.DocContains(scope_, node, t_, out);
      *disjunction = t_->disjunction;
      // The first error is kept. A failed call then reports itself as translated, so that it is
      // not taken for a shape to be evaluated in memory; callers must look at the status before
      // using the text.
      if (status != 0 && t_->status == 0) t_->status = status;
      return status != 0 || !out->IsEmpty();
    }
    return false;
  }

  bool MatchSome(const XqNode* node, BmStr* out) {
    if (node->args.size() < 2) return false;
    SqlXqPath path;
    if (!ResolveSqlXqPath(node->args[0].get(), scope_, &path)) return false;
    const XqNode* values = node->args[1].get();
    VariantArray list;
    // A lone literal is compared with "=", a sequence becomes an IN list. The dialect is told the
    // difference as well, since both arrive as an array.
    const bool single = IsLiteral(values);
    if (single) {
      if (AppendVariantCopy(&list, values->value) != 0) return false;
    } else {
      if (values == nullptr || values->kind != kXqSequence) return false;
      for (const XqNodePtr& item : values->items) {
        // One item that is not a literal refuses the whole list, and the copies made so far are
        // freed before leaving.
        if (!IsLiteral(item.get()) || AppendVariantCopy(&list, item->value) != 0) {
          FreeVariantArray(&list);
          return false;
        }
      }
    }
    if (IsPlain(path)) {
      SqlBuilder text;
      // IN with nothing between its brackets is a syntax error in SQL, so an empty list takes a
      // branch of its own.
      if (single) {
        text << Column(path[0]) << " = " << d_.Literal(*list[0]);
      } else if (list.count == 0) {
        text << IdColumn() << " = 0";
      } else {
        text << Column(path[0]) << " IN ( ";
        for (uint64_t i = 0; i < list.count; ++i) {
          if (i != 0) text << ", ";
          text << d_.Literal(*list[i]);
        }
        text << " )";
      }
      *out = text.Str();
    } else {
      *out = d_.XmlMatch(scope_, path, list, single);
    }
    // The list owns copies of the values, and they must last until the condition text has been
    // built from them.
    FreeVariantArray(&list);
    return !out->IsEmpty();
  }

  bool PathExists(const XqNode* node, BmStr* out) {
    if (node->args.size() < 2 || !IsLiteral(node->args[1].get()) ||
        node->args[1]->value.kind != kKindString) {
      return false;
    }
    // Any other xpath (a predicate, an operator, a bracket) stays for
    // memory: inside the probe it could test anything, or every row.
    const BmStr& steps = node->args[1]->value.text;
    if (!IsNameStepPath(steps)) return false;
    SqlXqPath path;
    // The first argument must be a field directly below the record, because the probe runs on that
    // field's own column.
    if (!ResolveSqlXqPath(node->args[0].get(), scope_, &path) || path.count != 1) return false;
    const BmStr name = path[0]->GetName();
    // The xpath starts with the field's full name, while the column name goes through FitName and
    // may differ. Field lines with steps item/code gives lines/item/code.
    BmStr xpath = StrConcat(name, BmStr::FromText("/"));
    xpath = StrConcat(xpath, steps);
    *out = d_.XmlExists(d_.FitName(name), xpath);
    return !out->IsEmpty();
  }

  // The dialect and the translation are not owned and must outlive the translator. The scope is a
  // copy, and the inner translator made by Some has its own while sharing the same translation.
  const SqlXqDialect& d_;
  SqlXqTranslation* t_;
  SqlXqScope scope_;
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

// Paths through a method or a temp field are refused by this test, both in conditions and in order
// keys.
bool IsStored(const XmFormElem* element) { return !element->IsMethod() && !element->temp; }

// The foreign record's field an order key names through local: Y of
// local/ForeignElem()/Y, or the display field of local/ForeignDispName
// (PRIMARY-DISP-NAME, else "name").
const XmFormElem* ForeignField(const std::vector<const XqNode*>& steps, const XmCatalog* foreign) {
  const XmFormElem* record = foreign->recordElem;
  // Three steps were checked by ForeignKey, so the last one is a name step and testName is set.
  if (steps.size() == 3) return record->ChildByAtom(steps[2]->testName);
  const XmFormElem* field = nullptr;
  if (record->primaryDispName) {
    BmStr disp = record->primaryDispName->ToSourceText();
    field = record->ChildByName(std::string_view(disp.Text(), disp.length));
  }
  // Also used when the display name's source text is an expression rather than the name of a
  // field. The result may still be null, which ForeignKey tests.
  return field != nullptr ? field : record->ChildByName("name");
}

// local/ForeignDispName or local/ForeignElem()/Y as a join of the foreign
// catalog's table; the order text names it "r" + its number.
bool ForeignKey(const SqlXqDialect& d, const std::vector<const XqNode*>& steps,
                const XmFormElem* local, XmCatalog* catalog, SqlXqTranslation* translation,
                BmStr* column, bool* text) {
  bool disp_name =
      steps.size() == 2 && IsNameStep(steps[1]) && steps[1]->testName == Atom("ForeignDispName");
  bool foreign_elem = steps.size() == 3 && steps[1]->kind == kXqCall &&
                      steps[1]->funcName == Atom("ForeignElem") && IsNameStep(steps[2]);
  // Needs a dialect that can join, and a local field that says which catalog it points to.
  if ((!disp_name && !foreign_elem) || !d.JoinsForeignTables() || !local->foreignArray ||
      catalog->database == nullptr) {
    return false;
  }
  BmStr source = local->foreignArray->ToSourceText();
  uint64_t catalog_atom = 0;
  // The source text is looked up as a plain catalog name; a computed expression finds no catalog,
  // and the key stays for memory.
  if (!MemberNameTable().FindAtom(source.Text(), source.length, &catalog_atom)) return false;
  XmCatalog* foreign = catalog->database->FindCatalog(catalog_atom);
  if (foreign == nullptr || foreign->recordElem == nullptr) return false;
  const XmFormElem* field = ForeignField(steps, foreign);
  if (field == nullptr) return false;
  // All refusals come before this point, so a key that cannot be translated leaves no stray join
  // behind.
  SqlJoin join;
  join.foreignTable = CatalogTable(d, foreign);
  join.localField = d.FitName(local->GetName());
  join.localMultiple = local->IsMultiple();
  join.localIdInteger = local->type == kFormElemInteger;
  join.foreignField = d.FitName(field->GetName());
  // Pushed before the number is read, so the first join is r1 and the second r2. The alias depends
  // on the position in joins, whose order must not change afterwards.
  translation->joins.push_back(join);
  *column = StrConcat(StrConcatText("r", FormatUInt(translation->joins.size())),
                      StrConcatText(".", d.Quote(join.foreignField)));
  *text = field->type == kFormElemString;
  return true;
}

}  // namespace

// One object for the whole process, made on the first call and returned by reference, so a change
// through it is seen by every later caller.
SqlXqHooks& GetSqlXqHooks() {
  static SqlXqHooks hooks;
  return hooks;
}

// Walks the path from its variable outwards and appends the element of each step: $x/a/b appends
// a, then its child b. The path must come in empty, and after a failure it may hold the steps
// resolved so far, so its content counts only when the result is true.
bool ResolveSqlXqPath(const XqNode* node, const SqlXqScope& scope, SqlXqPath* path) {
  XmFormElem* record = scope.catalog != nullptr ? scope.catalog->recordElem : nullptr;
  if (node == nullptr || node->kind != kXqRecordPath || record == nullptr) return false;
  const XqNode* left = node->left.get();
  const XqNode* step = node->right.get();
  if (left == nullptr || step == nullptr || !IsNameStep(step)) return false;
  XmFormElem* parent = record;
  if (left->kind == kXqVarRef) {
    if (left->varName != scope.var) return false;
  } else {
    if (!ResolveSqlXqPath(left, scope, path)) return false;
    // The recursion has just appended the left part's last element, and this step is looked up
    // among its children.
    parent = (*path)[path->count - 1];
  }
  XmFormElem* child = parent->ChildByAtom(step->testName);
  return child != nullptr && IsStored(child) && path->Append(child) == 0;
}

int ReadDocContainsArgs(const XqNode* call, const SqlXqScope& scope, const XmFormElem** id,
                        BmStr* text) {
  // Checked before the arguments are indexed below.
  if (call->args.size() < 3) return 16;
  SqlXqPath path;
  const XqNode* search = call->args[2].get();
  // The first argument must be exactly the scope variable's id and the search text a string
  // literal. Both outputs are written only on success.
  if (!ResolveSqlXqPath(call->args[0].get(), scope, &path) || path.count != 1 ||
      path[0]->name != Atom("id") || !IsLiteral(search) || search->value.kind != kKindString) {
    return 3;
  }
  *id = path[0];
  *text = search->value.text;
  return 0;
}

BmStr SqlContainsCondition(const SqlXqDialect& dialect, const char* alias, const XmFormElem* id,
                           const BmStr& condition, SqlXqTranslation* translation) {
  // The condition goes into a quoted SQL literal, twice for records with a large-fields lookup, so
  // its quotes are doubled once here.
  const BmStr q = EscapeSqlQuotes(condition);
  SqlBuilder sql;
  sql << "CONTAINS( " << alias << ".*, '" << q << "')";
  if (id->type != kFormElemString) {
    // Tells Call that the text now has an OR at its top and needs brackets within a conjunction.
    translation->disjunction = true;
    sql << " OR " << alias << "." << dialect.Quote(BmStr::FromText("id")) << " IN ( SELECT "
        << dialect.Quote(BmStr::FromText("doc_id")) << " FROM "
        << dialect.Quote(BmStr::FromText(kLargeFieldsTable)) << " tlf WHERE CONTAINS( tlf.*, '" << q
        << "') )";
  }
  return sql.Str();
}

// For a = 1 and an untranslatable f, the result is false, *out tests a = 1 and *rest holds f. When
// the result is false and *rest was not set, the whole node is still to be tested in memory.
bool TranslateXqCondition(const SqlXqDialect& dialect, const XqNode* node,
                          SqlXqTranslation* translation, const SqlXqScope& scope, BmStr* out,
                          XqNodePtr* rest) {
  Translator translator(dialect, translation, scope);
  return translator.Translate(node, out, rest);
}

bool TranslateOrderKey(const SqlXqDialect& dialect, const XqOrderSpec& entry,
                       SqlXqTranslation* translation, BmStr* out) {
  XqNode* flwor = translation->flwor;
  XmCatalog* catalog = flwor->catalog;
  XmFormElem* record = catalog != nullptr ? catalog->recordElem : nullptr;
  std::vector<const XqNode*> steps;
  // steps[0] may be read here because CollectSteps succeeds only with at least one step. A call as
  // the first step is refused.
  if (record == nullptr || !CollectSteps(entry.key.get(), FlworVariable(flwor), &steps) ||
      !IsNameStep(steps[0])) {
    return false;
  }
  XmFormElem* local = record->ChildByAtom(steps[0]->testName);
  if (local == nullptr || !IsStored(local)) return false;
  BmStr column;
  bool text = false;
  // One step sorts by the record's own column; longer keys can only be the two foreign shapes
  // ForeignKey knows.
  if (steps.size() == 1) {
    SqlXqPath path;
    if (path.Append(local) != 0 || !IsPlain(path)) return false;
    column = StrConcatText(dialect.OrderColumnPrefix(),
                           dialect.Quote(dialect.FitName(local->GetName())));
    text = local->type == kFormElemString;
    // Noted for the caller as soon as any key of the order is the record's own id.
    if (local->name == Atom("id")) translation->orderedById = true;
  } else if (!ForeignKey(dialect, steps, local, catalog, translation, &column, &text)) {
    return false;
  }
  *out = dialect.OrderItem(column, text, entry.ascending);
  return true;
}

// Default for a dialect whose plain column order already suits; one that needs binary order
// appends a collation in its override.
BmStr SqlXqDialect::TextOrderColumn(const BmStr& column) const { return column; }

BmStr SqlXqDialect::OrderItem(const BmStr& column, bool, bool ascending) const {
  return StrConcatText(column.Text(), BmStr::FromText(ascending ? " ASC" : " DESC"));
}
