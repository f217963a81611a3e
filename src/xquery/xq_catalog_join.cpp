// Where conditions of a block-file catalog query answered before its
// records are read, by something other than the catalog's own indexes: a
// quantified join over another catalog (run first, its join field giving
// the ids) and doc-contains on the record id (the database's full-text
// search giving them). Both become id sets without data blocks, which the
// planner resolves before reading.
#include "xquery/xq_catalog_join.h"

#include <string_view>
#include <utility>
#include <vector>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "documents/document_hooks.h"
#include "documents/save_hooks.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "storage/object_names.h"
#include "storage/own_ft_search.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"
#include "xdb/keyed_t_array.h"
#include "xdb/xdb_storage.h"
#include "xquery/xq_catalog_planner.h"
#include "xquery/xq_eval_context.h"
#include "xquery/xq_index_rewrite.h"

namespace {

void BecomeUnresolvedIdSet(XqNode* node, uint64_t variable, IndexEntryArray* set, uint32_t order) {
  node->kind = kXqIdSetTest;
  node->varName = variable;
  node->idSet.TakeFrom(set);
  node->idSetOrder = order;
  node->where.reset();
  node->inExpr.reset();
  node->args.clear();
}

// The other catalog a quantifier ranges over, when the query may read it
// here (a shared database of a remote-data client is read remotely).
XmCatalog* JoinedCatalog(const XqNode* quantifier) {
  const XqNode* source = quantifier->inExpr.get();
  if (source == nullptr || source->kind != kXqRecordStep || source->axis != kXqAxisChild ||
      source->testKind != kXqTestName) {
    return nullptr;
  }
  XmCatalog* catalog = FindQueryCatalog(source->testName);
  if (catalog != nullptr && LdsClientMode() && catalog->database != nullptr &&
      catalog->database->spec != nullptr && catalog->database->spec->shared) {
    return nullptr;
  }
  return catalog;
}

// Whether the quantifier's test, but for its key equality (item k of its
// and), reads any variable but the quantifier's own: the inner query runs
// once, before any outer record is bound, so such a test (a correlated
// join) is left to be answered record by record.
bool ReadsOuterVariables(XqNode* quantifier, size_t k) {
  std::vector<XqNode*> pending;
  std::vector<XqNodePtr>& items = quantifier->where->items;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != k && items[i] != nullptr) pending.push_back(items[i].get());
  }
  while (!pending.empty()) {
    XqNode* node = pending.back();
    pending.pop_back();
    if ((node->kind == kXqVarRef || node->kind == kXqIdSetTest) &&
        node->varName != quantifier->varName) {
      return true;
    }
    node->ForEachLink([&pending](XqNodePtr& child) {
      if (child != nullptr) pending.push_back(child.get());
    });
  }
  return false;
}

// The catalog query of the quantifier without its key equality (item k of
// its and), returning its records.
XqNodePtr InnerJoinQuery(const XqNode* quantifier, size_t k, XmCatalog* catalog) {
  XqNodePtr inner = quantifier->Clone();
  if (inner == nullptr) return nullptr;
  std::vector<XqNodePtr>& items = inner->where->items;
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(k));
  if (items.size() == 1) {
    XqNodePtr only = std::move(items[0]);
    inner->where = std::move(only);
  } else if (items.empty()) {
    inner->where.reset();
  }
  inner->kind = kXqCatalogFlwor;
  inner->catalog = catalog;
  XqClause clause;
  clause.var = inner->varName;
  clause.varText = inner->nameText;
  clause.source = std::move(inner->inExpr);
  inner->clauses.push_back(std::move(clause));
  auto result = std::make_unique<XqNode>(kXqVarRef);
  result->varName = inner->varName;
  result->nameText = inner->nameText;
  inner->left = std::move(result);
  return inner;
}

// The integer values of field j of the records of result; a record without
// that field fails with "Join key is not found". Only the end of the
// records ends the walk: a walk that fails fails the query.
int CollectJoinKeys(BmObject* result, uint64_t field, IndexEntryArray* ids) {
  BmVariant value;
  uint64_t position = 0;
  uint64_t next = 0;
  for (;;) {
    const int status = result->GetNext(position, &value, &next);
    if (status == 4) return 0;
    if (status != 0) return status;
    position = next;
    XmElem* record = value.kind == kKindObject ? static_cast<XmElem*>(value.object) : nullptr;
    XmElem* key = record != nullptr ? record->FindChildByName(field) : nullptr;
    int failed = key == nullptr ? RaiseError("Join key is not found") : 0;
    if (failed == 0 && key->FormElem != nullptr && key->FormElem->type == kFormElemInteger &&
        key->HasValue()) {
      BmVariant id;
      if (key->GetValue(&id) == 0 && id.kind == kKindInteger) {
        failed = ids->Append(IndexEntry{static_cast<uint64_t>(id.integer), 0});
      }
    }
    ReleaseValueObject(value);
    value.SetUndefined();
    if (failed != 0) return failed;
  }
}

bool IsStringLiteral(const XqNode* node) {
  return node != nullptr && node->kind == kXqLiteral && node->value.kind == kKindString;
}

bool IsDocContainsCall(const XqNode* node) {
  if (node->kind != kXqCall) return false;
  const BmStr name = node->NameText(node->funcName);
  return std::string_view(name.Text(), name.length) == "doc-contains";
}

}  // namespace

int RewriteCatalogJoin(XqNode* quantifier, uint64_t variable, uint8_t* resolve_blocks) {
  XqNode* where = quantifier->where.get();
  if (where == nullptr || where->kind != kXqOperator || where->op != kXqAnd || where->items.empty()) {
    return 0;
  }
  XmCatalog* catalog = JoinedCatalog(quantifier);
  if (catalog == nullptr) return 0;
  uint64_t field = 0;
  size_t k = 0;
  while (k < where->items.size() &&
         !XqNode::IsKeyEqualityTest(where->items[k].get(), quantifier->varName, variable, &field)) {
    ++k;
  }
  if (k == where->items.size() || ReadsOuterVariables(quantifier, k)) return 0;
  XqNodePtr inner = InnerJoinQuery(quantifier, k, catalog);
  if (inner == nullptr) return 5;
  XqEvalContext context;
  BmObject* result = nullptr;
  if (int status = context.Evaluate(BmStr(), inner.get(), &result)) return status;
  inner.reset();
  IndexEntryArray ids;
  const int status = CollectJoinKeys(result, field, &ids);
  result->Release();
  if (status != 0) return status;
  KeyedTArray::SortUnique(&ids);
  if (resolve_blocks != nullptr) *resolve_blocks = 1;
  BecomeUnresolvedIdSet(quantifier, variable, &ids, kIndexEntriesById);
  return 0;
}

int RewriteDocContains(XqNode* call, uint64_t variable, XdbStorage* storage,
                       uint8_t* resolve_blocks) {
  uint64_t field = 0;
  if (!IsDocContainsCall(call) || call->args.size() < 3 ||
      !IsRecordFieldPath(call->args[0].get(), variable, &field) ||
      field != MemberNameTable().InternText("id") || !IsStringLiteral(call->args[1].get()) ||
      !IsStringLiteral(call->args[2].get())) {
    return 0;
  }
  XmApplication* application = GetCurrentApplication();
  XmDb* own = storage->database;
  BmStr db_name = call->args[1]->value.text;
  if (db_name.length == 0 && own != nullptr) db_name = own->name;
  XmDb* db = application != nullptr ? application->databases.FindDb(db_name) : nullptr;
  if (db == nullptr) return 0;  // answered record by record
  const BmStr& text = call->args[2]->value.text;
  IndexEntryArray set;
  if (FtV2On()) {
    FulltextSearchProvider* provider = FindFtProvider(db);
    if (provider == nullptr) return 0;
    // A block-file catalog keys its records by integer ids: string ids
    // fail the query (3) rather than drop out of the answer unseen.
    std::vector<int64_t> ids;
    const BmStr type = SingularizeName(MemberNameTable().GetName(storage->name));
    if (int status = provider->QueryIds(db, type, text, &ids)) return status;
    for (int64_t id : ids) {
      if (int status = set.Append(IndexEntry{static_cast<uint64_t>(id), 0})) return status;
    }
  } else {
    if (db->ownFtIndex == nullptr) return 0;  // the stored texts are searched
    std::vector<uint64_t> ids;
    if (int status = SearchOwnFtIndex(db->ownFtIndex, text, &ids)) return status;
    for (uint64_t id : ids) {
      if (int status = set.Append(IndexEntry{id, 0})) return status;
    }
  }
  if (resolve_blocks != nullptr) *resolve_blocks = 1;
  BecomeUnresolvedIdSet(call, variable, &set, kIndexEntriesUnordered);
  return 0;
}
