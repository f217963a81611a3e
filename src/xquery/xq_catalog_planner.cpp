#include "xquery/xq_catalog_planner.h"

#include <algorithm>
#include <memory>
#include <new>
#include <cstring>
#include <string_view>
#include <vector>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "elements/elem_script_hooks.h"
#include "forms/form_settings.h"
#include "forms/xm_form_elem.h"
#include "script/js_array.h"
#include "sql/sql_seq.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "xdb/xdb_storage.h"
#include "xdb/xdb_total_enumerator.h"
#include "host/runtime_helpers.h"
#include "xdb/keyed_t_array.h"
#include "xquery/xq_eval_context.h"
#include "xquery/xq_hier_enumerator.h"
#include "xquery/xq_index_rewrite.h"
#include "xquery/xq_storage_enumerators.h"

namespace {

bool TextHas(const BmStr& text, const char* part) {
  return std::string_view(text.Text(), text.length).find(part) != std::string_view::npos;
}

void AddOnce(std::vector<uint64_t>* fields, uint64_t atom) {
  if (atom == NameAtomTable::kNoAtom) return;
  if (std::find(fields->begin(), fields->end(), atom) == fields->end()) fields->push_back(atom);
}

bool IsBlockFileCatalog(XmCatalog* catalog) {
  const BmStr name = catalog->GetClassName();
  return name.length == 10 && memcmp(name.Text(), "XdbStorage", 10) == 0;
}

bool IsFalseLiteral(const XqNode* node) {
  return node != nullptr && node->kind == kXqLiteral && node->value.kind == kKindBool &&
         node->value.boolean == 0;
}

int CopyFields(const std::vector<uint64_t>& names, TArray<uint64_t>* fields) {
  for (uint64_t field : names) {
    if (int status = fields->Append(field)) return status;
  }
  return 0;
}

struct SortItem {
  IndexEntry entry;
  BmVariant item;  // kept with one reference when the caller asks for items
  std::vector<BmVariant> keys;
};

void ReleaseItems(std::vector<SortItem>* items) {
  for (SortItem& item : *items) {
    ReleaseValueObject(item.item);
    for (BmVariant& key : item.keys) ReleaseValueObject(key);
  }
  items->clear();
}

// As the in-memory FLWOR orders: a key without a value first in both
// directions, texts without case.
int CompareOrderItems(const void* a, const void* b, void* user) {
  const auto* specs = static_cast<const std::vector<XqOrderSpec>*>(user);
  const auto& ka = static_cast<const SortItem*>(a)->keys;
  const auto& kb = static_cast<const SortItem*>(b)->keys;
  for (size_t k = 0; k < specs->size(); ++k) {
    const bool none_a = ka[k].kind == kKindUndefined;
    const bool none_b = kb[k].kind == kKindUndefined;
    if (none_a || none_b) {
      if (none_a && none_b) continue;
      return none_a ? -1 : 1;
    }
    int32_t c = BmVariant::Compare(ka[k], kb[k], true);
    if (!(*specs)[k].ascending) c = -c;
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

// Binds the FLWOR's variable to each value next gives, keeps those that
// pass the where with their order keys (a key that fails has no value),
// and sorts them by the keys. Only the end of the values (4) ends the
// walk: a value that cannot be read fails the query rather than giving a
// truncated answer. The context's variables are as they were afterwards.
template <typename Next>
int FilterAndOrder(XqEvalContext* context, XqNode* node, bool keep_items, Next next_value,
                   std::vector<SortItem>* items) {
  const size_t scope = context->variables.size();
  XqVariable* variable = nullptr;
  if (int status = context->DeclareVariable(node->clauses[0].var, &variable,
                                                node->clauses[0].varText)) return status;
  auto fail = [&](int status) {
    ReleaseItems(items);
    context->TruncateVariables(scope);
    return status;
  };
  uint64_t position = 0;
  uint64_t next = 0;
  for (;;) {
    BmVariant value;
    IndexEntry ref;
    const int status = next_value(position, &value, &next, &ref);
    if (status == 4) break;
    if (status != 0) return fail(status);
    position = next;
    ReleaseValueObject(variable->value);
    variable->value = value;  // the value's reference passes to the variable
    if (node->where != nullptr) {
      bool pass = false;
      if (int failed = context->EvalBoolean(node->where.get(), nullptr, &pass)) return fail(failed);
      if (!pass) continue;
    }
    items->push_back(SortItem{ref, BmVariant(), std::vector<BmVariant>(node->orderSpecs.size())});
    if (keep_items) {
      items->back().item = value;
      if (value.kind == kKindObject && value.object != nullptr) value.object->AddRef();
    }
    for (size_t k = 0; k < node->orderSpecs.size(); ++k) {
      BmVariant& key = items->back().keys[k];
      if (context->EvalAtomic(node->orderSpecs[k].key.get(), nullptr, &key) != 0) {
        ReleaseValueObject(key);
        key.SetUndefined();
      }
    }
  }
  context->TruncateVariables(scope);
  if (!node->orderSpecs.empty() && !items->empty()) {
    SortWithContext(items->data(), items->size(), sizeof(SortItem), &CompareOrderItems,
                    &node->orderSpecs);
  }
  return 0;
}

// The references of the source's records that pass, in order, as a new
// list enumerator with the FLWOR's field list.
int FilterSortCatalogRecords(XqEvalContext* context, XqNode* node, XdbStorage* storage,
                             XdbEnumeratorBase* source, BmObject** out) {
  std::vector<SortItem> items;
  auto next = [source](uint64_t position, BmVariant* value, uint64_t* next_position,
                       IndexEntry* ref) { return source->NextRecord(position, value, next_position, ref); };
  if (int status = FilterAndOrder(context, node, false, next, &items)) return status;
  auto* result = new (std::nothrow) XqStorageSidsEnumerator(storage);
  int status = result == nullptr ? 5 : CopyFields(node->fieldNames, &result->fields);
  for (size_t i = 0; status == 0 && i < items.size(); ++i) {
    status = result->entries.Append(items[i].entry);
  }
  ReleaseItems(&items);
  if (status != 0) {
    if (result != nullptr) result->Release();
    return status;
  }
  *out = result;
  return 0;
}

// A list enumerator over set, read block by block (each data block
// decoded once); a record listed twice is read once.
int NewSidsEnumerator(XdbStorage* storage, bool resolve, IndexEntryArray* set,
                      XqStorageSidsEnumerator** out) {
  if (resolve) {
    if (int status = storage->ResolveBlockIds(set)) return status;
  }
  KeyedTArray::SortUnique(set);
  KeyedTArray::SortByBlock(set);
  auto* sids = new (std::nothrow) XqStorageSidsEnumerator(storage);
  if (sids == nullptr) return 5;
  sids->entries.TakeFrom(set);
  *out = sids;
  return 0;
}

// An id set larger than this with an order on an indexed field walks that
// index instead of reading and sorting the set's records.
constexpr uint64_t kMaxSortedIdSet = 1000;

// The index of the one order key when it is an indexed field of the
// record variable whose index order is the order the sort would give,
// else null: the answer's order never depends on the plan.
XdbIndexDef* OrderIndex(XqNode* node, XdbStorage* storage) {
  uint64_t field = 0;
  if (node->orderSpecs.size() != 1 ||
      !IsRecordFieldPath(node->orderSpecs[0].key.get(), node->clauses[0].var, &field)) {
    return nullptr;
  }
  XdbIndexDef* index = UsableFieldIndex(storage, field);
  return index != nullptr && IndexOrdersAsSort(storage, index, field) ? index : nullptr;
}

int NewIndexWalk(XqNode* node, XdbStorage* storage, XdbIndexDef* index, IndexEntryArray* set,
                 BmObject** out) {
  auto* walk = new (std::nothrow)
      XqStorageTotalSortedEnumerator(storage, index, node->orderSpecs[0].ascending != 0);
  if (walk == nullptr) return 5;
  if (int status = CopyFields(node->fieldNames, &walk->fields)) {
    walk->Release();
    return status;
  }
  if (set != nullptr) {
    KeyedTArray::SortUnique(set);
    walk->idSet.TakeFrom(set);
    walk->restricted = true;
  }
  *out = walk;
  return 0;
}

// One comparison of an indexed field with a literal, ordered by nothing or
// by that field, walks only the index's range: ascending for < and <=,
// descending for > and >= when no order is given. *out stays null when
// the query is not of that shape.
int PlanBorderWalk(XqNode* node, XdbStorage* storage, BmObject** out) {
  const XqNode* where = node->where.get();
  const uint64_t variable = node->clauses[0].var;
  uint64_t field = 0;
  if (where == nullptr || where->kind != kXqCompare || where->cmpOp < 2 || where->cmpOp > 5 ||
      where->right == nullptr || where->right->kind != kXqLiteral ||
      !IsRecordFieldPath(where->left.get(), variable, &field) || node->orderSpecs.size() > 1) {
    return 0;
  }
  uint64_t order_field = 0;
  if (node->orderSpecs.size() == 1 &&
      (!IsRecordFieldPath(node->orderSpecs[0].key.get(), variable, &order_field) ||
       order_field != field)) {
    return 0;
  }
  XdbIndexDef* index = UsableFieldIndex(storage, field);
  BmVariant border;
  if (index == nullptr || !IndexKeyForLiteral(storage, index, field, where->right->value, &border) ||
      (!node->orderSpecs.empty() && !IndexOrdersAsSort(storage, index, field))) {
    return 0;
  }
  const bool ascending =
      node->orderSpecs.empty() ? where->cmpOp <= 3 : node->orderSpecs[0].ascending != 0;
  auto* walk = new (std::nothrow) XqStorageBorderSortedEnumerator(storage, index, where->cmpOp, ascending);
  if (walk == nullptr) return 5;
  walk->border = std::move(border);
  *out = walk;
  return 0;
}

// Whether node reads nothing of a record or a variable: literals and the
// operators, comparisons, ranges and sequences over them. A constant that
// is not a literal is evaluated once into *failed (its value is dropped);
// the walk is post-order, so each node is looked at once.
bool WalkConstants(XqEvalContext* context, XqNode* node, bool* failed) {
  if (node->kind == kXqLiteral) return true;
  const bool may_be_constant = node->kind == kXqOperator || node->kind == kXqCompare ||
                               node->kind == kXqRange || node->kind == kXqSequence;
  std::vector<XqNode*> constants;
  bool constant = may_be_constant;
  node->ForEachLink([&](XqNodePtr& child) {
    if (child == nullptr) return;
    if (WalkConstants(context, child.get(), failed)) {
      constants.push_back(child.get());
    } else {
      constant = false;
    }
  });
  if (constant) return true;
  for (XqNode* child : constants) {
    if (*failed || child->kind == kXqLiteral) continue;
    BmVariant value;
    if (context->EvalNode(child, nullptr, &value) != 0) *failed = true;
    ReleaseValueObject(value);
  }
  return false;
}

// Whether an operand of the where that needs no record fails on its own
// (a leading minus is "not" in this dialect: -2 is not a number). The index
// would then pick records without ever evaluating it, where reading every
// record fails: such a where is left to the plain walk, which answers as an
// unindexed catalog does.
bool ConstantOperandFails(XqEvalContext* context, XqNode* where) {
  bool failed = false;
  if (WalkConstants(context, where, &failed) && where->kind != kXqLiteral) {
    BmVariant value;
    failed = context->EvalNode(where, nullptr, &value) != 0;
    ReleaseValueObject(value);
  }
  return failed;
}

// The general plan of a block-file catalog: the where's indexed conditions
// become id sets; a leading id set picks the records to read, the rest of
// the where and the order keys are applied to them.
int PlanBlockFileQuery(XqEvalContext* context, XqNode* node, XdbStorage* storage,
                       BmObject** out) {
  const uint64_t variable = node->clauses[0].var;
  if (node->where != nullptr && !ConstantOperandFails(context, node->where.get())) {
    if (int status = RewriteIndexConditions(node->where.get(), variable, storage,
                                            &context->resolveBlocks)) {
      return status;
    }
    if (int status = MergeIdSets(node->where.get())) return status;
  }
  XqNode* where = node->where.get();
  XdbEnumeratorBase* source = nullptr;
  XdbIndexDef* order_index = OrderIndex(node, storage);
  if (where != nullptr && where->kind == kXqIdSetTest && order_index != nullptr &&
      where->idSet.count > kMaxSortedIdSet) {
    if (context->resolveBlocks) {
      if (int status = storage->ResolveBlockIds(&where->idSet)) return status;
    }
    return NewIndexWalk(node, storage, order_index, &where->idSet, out);
  }
  if (where != nullptr && where->kind == kXqIdSetTest) {
    XqStorageSidsEnumerator* sids = nullptr;
    if (int status = NewSidsEnumerator(storage, context->resolveBlocks, &where->idSet, &sids)) {
      return status;
    }
    node->where.reset();
    if (node->orderSpecs.empty()) {
      if (int status = CopyFields(node->fieldNames, &sids->fields)) {
        sids->Release();
        return status;
      }
      *out = sids;
      return 0;
    }
    source = sids;
  } else if (where != nullptr && where->kind == kXqOperator && where->op == kXqAnd &&
             !where->items.empty() && where->items[0]->kind == kXqIdSetTest) {
    XqNodePtr first = std::move(where->items[0]);
    where->items.erase(where->items.begin());
    if (where->items.size() == 1) {
      XqNodePtr rest = std::move(where->items[0]);
      node->where = std::move(rest);
    }
    XqStorageSidsEnumerator* sids = nullptr;
    if (int status = NewSidsEnumerator(storage, context->resolveBlocks, &first->idSet, &sids)) {
      return status;
    }
    source = sids;
  } else {
    source = new (std::nothrow) XqStorageBlocksEnumerator(storage);
    if (source == nullptr) return 5;
  }
  const int status = FilterSortCatalogRecords(context, node, storage, source, out);
  source->Release();
  return status;
}

// Whether the first order key is $x/Hier(...) of the record variable.
bool OrdersByHier(const XqNode* node) {
  if (node->orderSpecs.empty()) return false;
  const XqNode* key = node->orderSpecs[0].key.get();
  if (key == nullptr || key->kind != kXqRecordPath || key->left == nullptr ||
      key->left->kind != kXqVarRef || key->left->varName != node->clauses[0].var ||
      key->right == nullptr || key->right->kind != kXqCall) {
    return false;
  }
  const BmStr name = key->right->NameText(key->right->funcName);
  return std::string_view(name.Text(), name.length) == "Hier";
}

// The tree walk of a hierarchical catalog: rooted at the where's
// IsHierChild / IsHierChildOrSelf literal when there is one, else at the
// top (null, or "" when ids are texts); the rest of the where and every
// order key move into the walk.
int PlanHierWalk(XqNode* node, BmObject** out) {
  XmCatalog* catalog = node->catalog;
  auto* walk = new (std::nothrow) XqCatalogHierEnumerator(catalog, node->clauses[0].var);
  if (walk == nullptr) return 5;
  BmVariant root;
  bool or_self = true;
  if (!ExtractHierCondition(node, &root, &or_self)) {
    root.SetNull();
    or_self = true;
    const XmFormElem* id = catalog->EnsureForm() == 0 && catalog->recordElem != nullptr
                               ? catalog->recordElem->ChildByAtom(MemberNameTable().InternText("id"))
                               : nullptr;
    if (id != nullptr && id->type == kFormElemString) root.SetString(BmStr());
  }
  walk->where = std::move(node->where);
  walk->orderSpecs = std::move(node->orderSpecs);
  node->orderSpecs.clear();
  if (int status = walk->Start(root, or_self)) {
    walk->Release();
    return status;
  }
  *out = walk;
  return 0;
}

// The context whose catalog query a SQL storage is answering on this
// thread: the rest of the FLWOR it hands back is evaluated there.
thread_local XqEvalContext* sql_query_context = nullptr;

}  // namespace

int EvalFlworOverSqlSeq(XqNode* flwor, BmObject* rows, BmVariant* out) {
  XqEvalContext own;
  XqEvalContext* context = sql_query_context != nullptr ? sql_query_context : &own;
  if (flwor->clauses.empty()) return 3;
  std::vector<SortItem> items;
  auto next = [rows](uint64_t position, BmVariant* value, uint64_t* next_position, IndexEntry*) {
    return rows->GetNext(position, value, next_position);
  };
  if (int status = FilterAndOrder(context, flwor, true, next, &items)) return status;
  JsArray* result = JsArray::New();
  int status = result == nullptr ? 5 : 0;
  for (size_t i = 0; status == 0 && i < items.size(); ++i) {
    status = result->AppendCopy(items[i].item);
  }
  ReleaseItems(&items);
  if (status != 0) {
    if (result != nullptr) result->Release();
    return status;
  }
  out->SetObject(result);
  return 0;
}

XmCatalog* FindQueryCatalog(uint64_t name) {
  XmApplication* application = GetCurrentApplication();
  return application != nullptr ? application->FindCatalog(name) : nullptr;
}

void CompleteCatalogFieldList(const BmStr& text, XmCatalog* catalog,
                              std::vector<uint64_t>* fields) {
  if (catalog->EnsureForm() != 0 || catalog->recordElem == nullptr) return;
  const TArray<XmFormElem*>& children = catalog->recordElem->children;
  for (uint64_t i = 0; i < children.count; ++i) {
    const XmFormElem* child = children.data[i];
    if (child == nullptr || !child->IsMethod()) continue;
    for (uint64_t j = 0; j < child->dependencies.count; ++j) {
      AddOnce(fields, child->dependencies.data[j]);
    }
  }
  if (!TextHas(text, "/Hier(")) return;
  NameAtomTable& names = MemberNameTable();
  AddOnce(fields, names.InternText(ObjectModel ? "hlevel" : "__hlevel"));
  AddOnce(fields, names.InternText(ObjectModel ? "hce" : "__hcc"));
}

// Rules in order, the first that applies deciding: a where of false()
// matches nothing; a bare walk is the catalog itself (or, for a field
// subset of a block-file catalog, its total enumerator); a catalog kept in
// SQL storage is answered by that storage; a block-file catalog reads the
// records its indexes pick; anything else runs in memory.
int XqEvalContext::EvalCatalogFlwor(XqNode* node, XmElem* context, BmVariant* out) {
  XmCatalog* catalog = node->catalog;
  if (catalog == nullptr || node->clauses.size() != 1) return 3;
  if (IsFalseLiteral(node->where.get())) {
    JsArray* empty = JsArray::New();
    if (empty == nullptr) return 5;
    empty->hierarchical = TextHas(cacheKey, "/Hier(");
    out->SetObject(empty);
    return 0;
  }
  if (node->where == nullptr && node->orderSpecs.empty()) {
    if (!node->fieldNames.empty() && IsBlockFileCatalog(catalog)) {
      auto* walk = new (std::nothrow) XdbTotalEnumerator(static_cast<XdbStorage*>(catalog));
      if (walk == nullptr) return 5;
      for (uint64_t field : node->fieldNames) {
        if (walk->fields.Append(field) != 0) {
          walk->Release();
          return 5;
        }
      }
      out->SetObject(walk);
      return 0;
    }
    catalog->AddRef();
    out->SetObject(catalog);
    return 0;
  }
  if (OrdersByHier(node)) {
    BmObject* walk = nullptr;
    if (int status = PlanHierWalk(node, &walk)) return status;
    out->SetObject(walk);
    return 0;
  }
  XmStorageProvider* storage = catalog->database != nullptr ? catalog->database->ownStorage : nullptr;
  if (storage != nullptr) {
    XQueryRequest request;
    request.text = cacheKey;
    request.flwor = node;
    request.options = options;
    BmObject* result = nullptr;
    XqEvalContext* outer = sql_query_context;
    sql_query_context = this;
    const int status = storage->XQuery(&request, catalog, &result);
    sql_query_context = outer;
    if (status != 0) return status;
    out->SetObject(result);
    return 0;
  }
  if (!IsBlockFileCatalog(catalog)) {
    const BmStr line = StrConcatText("WARNING: XQuery cannot be optimized: ", cacheKey);
    WriteLogLine("", QueryTextAsLogLine(line).Text(), 255);
    return EvalFlwor(node, context, out);
  }
  auto* storage_catalog = static_cast<XdbStorage*>(catalog);
  // An order by an indexed field alone walks that index.
  if (node->where == nullptr) {
    if (XdbIndexDef* index = OrderIndex(node, storage_catalog)) {
      BmObject* walk = nullptr;
      if (int status = NewIndexWalk(node, storage_catalog, index, nullptr, &walk)) return status;
      out->SetObject(walk);
      return 0;
    }
  }
  BmObject* border_walk = nullptr;
  if (int status = PlanBorderWalk(node, storage_catalog, &border_walk)) return status;
  if (border_walk != nullptr) {
    out->SetObject(border_walk);
    return 0;
  }
  // The result may be cached until a record of this catalog changes.
  cacheable = 1;
  cacheTag = catalog->name;
  BmObject* result = nullptr;
  if (int status = PlanBlockFileQuery(this, node, storage_catalog, &result)) {
    return status;
  }
  out->SetObject(result);
  return 0;
}
