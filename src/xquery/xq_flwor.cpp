// FLWORs and quantifiers over values in memory. Every row of the cross
// product is made before the where test runs; the catalog planner exists to
// keep queries away from here.
#include <memory>
#include <unordered_set>
#include <vector>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/thread_error.h"
#include "documents/document_hooks.h"
#include "host/runtime_helpers.h"
#include "script/js_array.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"
#include "xquery/xq_eval_context.h"

namespace {

// One row: the value each clause bound, and the values of each order key.
struct XqTuple {
  std::vector<BmVariant> clauseValues;
  std::vector<JsArray*> keyValues;

  XqTuple() = default;
  XqTuple(XqTuple&&) = default;
  XqTuple& operator=(XqTuple&&) = default;
  ~XqTuple() {
    for (BmVariant& value : clauseValues) ReleaseValueObject(value);
    for (JsArray* keys : keyValues) {
      if (keys != nullptr) keys->Release();
    }
  }
};

// Rows are all made before where runs: a cross product of long sources
// fails with the evaluation budget's error at this count, and each row's
// values count against that budget while the rows are held.
constexpr size_t kMaxFlworRows = size_t{1} << 20;

struct XqRows {
  std::vector<XqTuple> list;
  XqHeldCharge charge;  // one value per clause of each row, given back with them
};

void SetVariable(XqVariable* variable, const BmVariant& value) {
  ReleaseValueObject(variable->value);
  variable->value = value;
  if (value.kind == kKindObject && value.object != nullptr) value.object->AddRef();
}

// The clause variables of a row: each the one-item sequence of its value.
int BindRow(const XqTuple& row, const std::vector<XqVariable*>& vars) {
  for (size_t i = 0; i < vars.size(); ++i) {
    JsArray* array = JsArray::CreateWithElement(row.clauseValues[i]);
    if (array == nullptr) return 5;
    ReleaseValueObject(vars[i]->value);
    vars[i]->value.SetObject(array);
  }
  return 0;
}

void SetPositions(XqNode* node, const std::vector<XqVariable*>& positions, uint64_t position) {
  for (size_t i = 0; i < node->clauses.size(); ++i) {
    if (positions[i] == nullptr) continue;
    ReleaseValueObject(positions[i]->value);
    positions[i]->value.SetInteger(static_cast<int64_t>(position));
  }
}

struct OrderContext {
  const XqNode* node;
  const XqRows* rows;
};

// Rows whose key has no value come first in both directions; a key with
// several values ends the comparison as equal.
int CompareOrderKeys(const XqTuple& a, const XqTuple& b, const XqNode* node) {
  for (size_t k = 0; k < node->orderSpecs.size(); ++k) {
    const JsArray* ka = a.keyValues[k];
    const JsArray* kb = b.keyValues[k];
    const uint64_t na = ka->Count();
    const uint64_t nb = kb->Count();
    if (na == 0) {
      if (nb == 0) continue;
      return -1;
    }
    if (na > 1) return 0;
    if (nb == 0) return 1;
    if (nb > 1) return 0;
    BmVariant scratch_a;
    BmVariant scratch_b;
    int32_t c = BmVariant::Compare(ka->View(0, &scratch_a), kb->View(0, &scratch_b), true);
    if (!node->orderSpecs[k].ascending) c = -c;
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

int CompareRowNumbers(const void* a, const void* b, void* user) {
  const auto* order = static_cast<const OrderContext*>(user);
  const std::vector<XqTuple>& rows = order->rows->list;
  return CompareOrderKeys(rows[*static_cast<const uint64_t*>(a)],
                          rows[*static_cast<const uint64_t*>(b)], order->node);
}

}  // namespace

// The rows are the cross product of the clause sequences, the first
// clause varying slowest; clause d's source is evaluated again for every
// combination of values of the clauses before it, while their variables
// hold those values. One open walk per clause, kept here rather than on
// the machine stack: a FLWOR of any number of clauses runs in one frame.
int XqEvalContext::EvalFlworClauses(XqNode* node, XmElem* context, std::vector<XqVariable*>& vars,
                                    std::vector<BmVariant>& current, void* rows_out) {
  auto* rows = static_cast<XqRows*>(rows_out);
  struct OpenClause {
    BmObject* sequence;
    uint64_t position;
  };
  std::vector<OpenClause> open;
  auto close_all = [&open](int status) {
    for (OpenClause& clause : open) clause.sequence->Release();
    return status;
  };
  const size_t last = node->clauses.size() - 1;
  bool descend = true;  // the clauses so far hold values: open the next one
  for (;;) {
    if (descend) {
      descend = false;
      if (int status = XqCountStep()) return close_all(status);
      BmObject* sequence = nullptr;
      if (int status = EvalSequence(node->clauses[open.size()].source.get(), context, &sequence)) {
        return close_all(status);
      }
      open.push_back({sequence, 0});
    }
    const size_t d = open.size() - 1;
    BmVariant value;
    const int status = NextXqValue(open[d].sequence, &open[d].position, &value);
    if (status == 4) {
      open.back().sequence->Release();
      open.pop_back();
      if (open.empty()) return 0;
      continue;
    }
    if (status != 0) return close_all(status);
    if (d < last) {
      SetVariable(vars[d], value);
      ReleaseValueObject(current[d]);
      current[d] = std::move(value);
      descend = true;
      continue;
    }
    int charged = rows->list.size() >= kMaxFlworRows ? RaiseXqBudgetExceeded() : 0;
    if (charged == 0) charged = rows->charge.Charge(node->clauses.size());
    if (charged != 0) {
      ReleaseValueObject(value);
      return close_all(charged);
    }
    XqTuple row;
    row.clauseValues.reserve(node->clauses.size());
    for (size_t i = 0; i < d; ++i) {
      row.clauseValues.push_back(current[i]);
      if (current[i].kind == kKindObject && current[i].object != nullptr) {
        current[i].object->AddRef();
      }
    }
    row.clauseValues.push_back(std::move(value));
    rows->list.push_back(std::move(row));
  }
}

namespace {

struct FlworRun {
  XqRows rows;
  std::vector<XqVariable*> vars;
  std::vector<XqVariable*> positions;
  std::vector<BmVariant> current;
  ~FlworRun() {
    for (BmVariant& value : current) ReleaseValueObject(value);
  }
};

int AppendReturn(XqEvalContext* evaluator, XqNode* node, XmElem* context, XqHeldArray* result) {
  BmVariant value;
  int status = evaluator->EvalNode(node->left.get(), context, &value);
  if (status == 0) status = AppendFlattened(result, value);
  ReleaseValueObject(value);
  return status;
}

// A key that fails simply has no value for this row.
int EvalOrderKeys(XqEvalContext* evaluator, XqNode* node, XmElem* context, XqTuple* row) {
  for (XqOrderSpec& spec : node->orderSpecs) {
    XqHeldArray* keys = XqHeldArray::New();
    if (keys == nullptr) return 5;
    row->keyValues.push_back(keys);
    BmVariant value;
    if (evaluator->EvalNode(spec.key.get(), context, &value) == 0 &&
        AppendFlattened(keys, value) != 0) {
      keys->RemoveAll();
    }
    ReleaseValueObject(value);
  }
  return 0;
}

}  // namespace

// As DeclareVariable for each clause variable and position variable, with
// the names in scope looked up in a set: a FLWOR of many clauses declares
// them in linear time.
int XqEvalContext::DeclareFlworVariables(XqNode* node, std::vector<XqVariable*>& vars,
                                         std::vector<XqVariable*>& positions) {
  std::unordered_set<uint64_t> names;
  names.reserve(variables.size() + 2 * node->clauses.size());
  for (const std::unique_ptr<XqVariable>& variable : variables) names.insert(variable->name);
  auto declare = [&](uint64_t name) -> XqVariable* {
    if (!names.insert(name).second) return nullptr;
    variables.push_back(std::make_unique<XqVariable>());
    variables.back()->name = name;
    return variables.back().get();
  };
  for (XqClause& clause : node->clauses) {
    XqVariable* variable = declare(clause.var);
    if (variable == nullptr) return RaiseXqWithName("Variable $", XqNameText(clause.var, clause.varText),
                                                       " already declared.");
    vars.push_back(variable);
    XqVariable* position = nullptr;
    if (clause.posVar != 0) {
      position = declare(clause.posVar);
      if (position == nullptr) {
        return RaiseXqWithName("Variable $", XqNameText(clause.posVar, clause.posVarText),
                               " already declared.");
      }
      position->value.SetInteger(0);
    }
    positions.push_back(position);
  }
  return 0;
}

int XqEvalContext::EvalFlwor(XqNode* node, XmElem* context, BmVariant* out) {
  const size_t scope = variables.size();
  FlworRun run;
  XqHeldArray* result = nullptr;
  auto fail = [&](int status) {
    TruncateVariables(scope);
    if (result != nullptr) result->Release();
    return status;
  };
  if (int status = DeclareFlworVariables(node, run.vars, run.positions)) return fail(status);
  run.current.resize(node->clauses.size());
  if (!node->clauses.empty()) {
    if (int status = EvalFlworClauses(node, context, run.vars, run.current, &run.rows)) {
      return fail(status);
    }
  }
  result = XqHeldArray::New();
  if (result == nullptr) return fail(5);
  const bool ordered = !node->orderSpecs.empty();
  std::vector<uint64_t> passing;
  for (uint64_t t = 0; t < run.rows.list.size(); ++t) {
    if (int status = BindRow(run.rows.list[t], run.vars)) return fail(status);
    SetPositions(node, run.positions, t + 1);  // rows dropped by where still count
    if (node->where) {
      bool keep = false;
      if (int status = EvalBoolean(node->where.get(), context, &keep)) return fail(status);
      if (!keep) continue;
    }
    const int status = ordered ? EvalOrderKeys(this, node, context, &run.rows.list[t])
                               : AppendReturn(this, node, context, result);
    if (status != 0) return fail(status);
    if (ordered) passing.push_back(t);
  }
  OrderContext order{node, &run.rows};
  SortWithContext(passing.data(), passing.size(), sizeof(uint64_t), &CompareRowNumbers, &order);
  for (uint64_t i = 0; i < passing.size(); ++i) {
    if (int status = BindRow(run.rows.list[passing[i]], run.vars)) return fail(status);
    SetPositions(node, run.positions, i + 1);  // the position after sorting
    if (int status = AppendReturn(this, node, context, result)) return fail(status);
  }
  TruncateVariables(scope);
  out->SetObject(result);
  return 0;
}

namespace {

bool IsNamedChildRecordStep(const XqNode* node) {
  return node != nullptr && node->kind == kXqRecordStep && node->axis == kXqAxisChild &&
         node->testKind == kXqTestName;
}

// $var/field: a record path of the variable and one named child step.
bool IsVarFieldPath(const XqNode* node, uint64_t var) {
  return node != nullptr && node->kind == kXqRecordPath && node->left != nullptr &&
         node->left->kind == kXqVarRef && node->left->varName == var &&
         IsNamedChildRecordStep(node->right.get());
}

}  // namespace

bool XqEvalContext::PrepareSemiJoinCondition(XqNode* test, XqNode* quantifier) {
  if (test == nullptr) return false;
  if (test->kind == kXqOperator && test->op == kXqAnd) {
    for (XqNodePtr& item : test->items) {
      if (PrepareSemiJoinCondition(item.get(), quantifier)) return true;
    }
    return false;
  }
  if (test->kind != kXqCompare || test->cmpOp != 0) return false;
  if (!IsVarFieldPath(test->left.get(), quantifier->varName)) return false;
  XqNode* right = test->right.get();
  if (right == nullptr || right->kind != kXqRecordPath || right->left == nullptr ||
      right->left->kind != kXqVarRef) {
    return false;
  }
  BmVariant value;
  if (EvalAtomic(right, nullptr, &value) != 0) return false;
  auto literal = std::make_unique<XqNode>(kXqLiteral);
  literal->value = std::move(value);
  test->right = std::move(literal);
  return true;
}

int XqEvalContext::TryCatalogSemiJoin(XqNode* node, BmVariant* out) {
  if (!IsNamedChildRecordStep(node->inExpr.get())) return 1;
  XmApplication* application = GetCurrentApplication();
  XmCatalog* catalog =
      application != nullptr ? application->FindCatalog(node->inExpr->testName) : nullptr;
  if (catalog == nullptr) return 1;
  if (LdsClientMode() && catalog->database != nullptr && catalog->database->spec != nullptr &&
      catalog->database->spec->shared) {
    return 1;
  }
  XqNodePtr clone = node->Clone();
  if (clone == nullptr) return 5;
  if (!PrepareSemiJoinCondition(clone->where.get(), clone.get())) return 1;
  clone->kind = kXqCatalogFlwor;
  clone->catalog = catalog;
  XqClause clause;
  clause.var = clone->varName;
  clause.varText = clone->nameText;
  clause.source = std::move(clone->inExpr);
  clone->clauses.push_back(std::move(clause));
  // The quantifier's records are the answer: a catalog the planner hands
  // back to the in-memory FLWOR evaluates this return.
  clone->left = std::make_unique<XqNode>(kXqVarRef);
  clone->left->varName = clone->varName;
  clone->left->nameText = clone->nameText;
  const uint64_t saved_tag = cacheTag;
  BmObject* sequence = nullptr;
  int status = EvalSequence(clone.get(), nullptr, &sequence);
  cacheTag = saved_tag;
  if (status != 0) return status;
  BmVariant first;
  uint64_t position = 0;
  status = NextXqValue(sequence, &position, &first);
  ReleaseValueObject(first);
  sequence->Release();
  if (status != 0 && status != 4) return status;
  out->SetBool(status == 0);
  return 0;
}

int XqEvalContext::EvalSome(XqNode* node, XmElem* context, BmVariant* out) {
  const int joined = TryCatalogSemiJoin(node, out);
  if (joined != 1) return joined;
  return EvalQuantifier(node, context, false, out);
}

int XqEvalContext::EvalEvery(XqNode* node, XmElem* context, BmVariant* out) {
  return EvalQuantifier(node, context, true, out);
}

int XqEvalContext::EvalQuantifier(XqNode* node, XmElem* context, bool every, BmVariant* out) {
  const size_t scope = variables.size();
  XqVariable* variable = nullptr;
  if (int status = DeclareVariable(node->varName, &variable, node->nameText)) return status;
  BmObject* sequence = nullptr;
  if (int status = EvalSequence(node->inExpr.get(), context, &sequence)) {
    TruncateVariables(scope);
    return status;
  }
  bool result = every;
  int status = 0;
  uint64_t position = 0;
  for (;;) {
    BmVariant value;
    status = NextXqValue(sequence, &position, &value);
    if (status != 0) break;
    SetVariable(variable, value);
    ReleaseValueObject(value);
    bool test = false;
    status = EvalBoolean(node->where.get(), context, &test);
    if (status != 0 || test != every) {
      if (status == 0) result = !every;
      break;
    }
  }
  if (status == 4) status = 0;
  sequence->Release();
  TruncateVariables(scope);
  if (status != 0) return status;
  out->SetBool(result);
  return 0;
}
