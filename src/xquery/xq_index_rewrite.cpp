/*
 * Replaces conditions that an index can answer by sets of record ids, in place in the query tree.
 * RewriteIndexConditions walks the tree and turns comparisons, range pairs and MatchSome calls
 * into id set nodes, handing doc-contains and `some` to their own rewriters; MergeIdSets, run
 * afterwards, folds the sets under an and or an or into one. A condition is replaced only if the
 * lookup finds what evaluation in memory would; otherwise it stays as it is, with status 0. A node
 * changes only after its lookup has succeeded, so a failure leaves no half-made set behind.
 */
#include "xquery/xq_index_rewrite.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "base/bm_variant.h"
#include "base/name_atom_table.h"
#include "forms/xm_form_elem.h"
#include "storage/xq_node.h"
#include "xdb/keyed_t_array.h"
#include "xdb/xdb_index_def.h"
#include "xdb/xdb_storage.h"
#include "xquery/xq_catalog_join.h"

namespace {

// The names of $variable/a/b/... from the variable outwards.
bool RecordFieldPath(const XqNode* node, uint64_t variable, std::vector<uint64_t>* path) {
  path->clear();
  while (node != nullptr && node->kind == kXqRecordPath) {
    const XqNode* step = node->right.get();
    if (step == nullptr || step->kind != kXqRecordStep || step->axis != kXqAxisChild ||
        step->testKind != kXqTestName) {
      return false;
    }
    // The tree nests to the left, so the last name comes first and each further one goes in front:
    // `$x/a/b` yields b, then {a, b}.
    path->insert(path->begin(), step->testName);
    node = node->left.get();
    // The variable ends the path; that of another loop gives false, and path then holds names the
    // caller must not use.
    if (node != nullptr && node->kind == kXqVarRef) return node->varName == variable;
  }
  return false;
}

// The readable index whose one key path is exactly path, or null.
XdbIndexDef* UsablePathIndex(XdbStorage* storage, const std::vector<uint64_t>& path) {
  for (XdbIndexDef* def : storage->indexes) {
    if (def->needs_rebuild || def->key_paths.count != 1) continue;
    // A key path is a list of atoms ended by 0. For {a, b} only a, b, 0 fits: a longer key fails
    // the test for the 0, a shorter one stops matching at its own.
    const uint64_t* keys = def->key_paths[0];
    size_t i = 0;
    while (i < path.size() && keys[i] == path[i]) ++i;
    if (i == path.size() && keys[i] == 0) return def;
  }
  return nullptr;
}

bool IsLiteral(const XqNode* node) { return node != nullptr && node->kind == kXqLiteral; }

// The single (not MULTIPLE) field of the record form at path, or null.
const XmFormElem* PathFormElem(XdbStorage* storage, const std::vector<uint64_t>& path) {
  const XmFormElem* elem = storage->recordElem;
  for (uint64_t name : path) {
    elem = elem != nullptr ? elem->ChildByAtom(name) : nullptr;
    // Null here becomes kind 0 in FieldValueKind, which keeps the condition out of the index.
    if (elem == nullptr || elem->IsMultiple()) return nullptr;
  }
  return elem;
}

// The value kind a field of this form type holds; 0 for none a key of an
// index can stand for.
int32_t FieldValueKind(const XmFormElem* elem) {
  if (elem == nullptr) return 0;
  switch (elem->type) {
    case kFormElemString:
      return kKindString;
    case kFormElemInteger:
      return kKindInteger;
    case kFormElemReal:
      return kKindReal;
    case kFormElemBool:
      return kKindBool;
    case kFormElemDate:
      return kKindDate;
    default:
      return 0;
  }
}

// Whether a lookup of key in def finds what an equality in memory
// (BmVariant::Equals) finds: the same kind, texts with letter case.
bool KeyMatchesField(const XdbIndexDef* def, int32_t field_kind, const BmVariant& key) {
  if (field_kind == 0 || key.kind != field_kind) return false;
  // An index that ignores case would also return 'ABC' for 'abc', which an equality in memory
  // tells apart.
  return field_kind != kKindString || !def->ignore_case;
}

bool IsCall(const XqNode* node, const char* name) {
  if (node->kind != kXqCall) return false;
  const BmStr text = node->NameText(node->funcName);
  return text.length == strlen(name) && memcmp(text.Text(), name, text.length) == 0;
}

// Changes the node itself, so the parent's pointer to it stays valid. It drops left and right
// only; callers clear args or items themselves, after their last use of anything in them. order
// tells SortById whether the set still needs sorting.
void BecomeIdSet(XqNode* node, uint64_t variable, IndexEntryArray* set, uint32_t order) {
  node->kind = kXqIdSetTest;
  node->varName = variable;
  node->idSet.TakeFrom(set);
  node->idSetOrder = order;
  node->left.reset();
  node->right.reset();
}

// An index without chunks holds no key: nothing matches.
int Checked(int status) { return status == 4 ? 0 : status; }

// The codes are 0 for equal, 2 and 3 for the less side, 4 and 5 for the greater side; the flag
// sets 3 apart from 2 and 5 from 4. The catalog lock is held for the lookup alone.
int LookupCompare(XdbStorage* storage, XdbIndexDef* def, uint32_t op, const BmVariant& key,
                  IndexEntryArray* out) {
  std::lock_guard<std::recursive_mutex> hold(storage->CatalogLock());
  switch (op) {
    case 0:
      return Checked(storage->LookupIndexKey(def, key, out));
    case 2:
    case 3:
      return Checked(storage->CollectLess(def, key, op == 3, out));
    default:
      return Checked(storage->CollectGreater(def, key, op == 5, out));
  }
}

int RewriteIndexCompare(XqNode* node, uint64_t variable, XdbStorage* storage) {
  const uint32_t op = node->cmpOp;
  // Code 1 and codes above 5 have no lookup; LookupCompare would take them for a greater
  // comparison, so they must stop here.
  if (op != 0 && (op < 2 || op > 5)) return 0;
  uint64_t field = 0;
  // The field must stand on the left and the literal on the right; `5 < $x/f` is left to memory.
  if (!IsRecordFieldPath(node->left.get(), variable, &field) || !IsLiteral(node->right.get())) {
    return 0;
  }
  XdbIndexDef* def = UsableFieldIndex(storage, field);
  BmVariant key;
  if (def == nullptr || !IndexKeyForLiteral(storage, def, field, node->right->value, &key)) {
    return 0;
  }
  IndexEntryArray set;
  if (int status = LookupCompare(storage, def, op, key, &set)) return status;
  BecomeIdSet(node, variable, &set, kIndexEntriesUnordered);
  return 0;
}

int RewriteMatchSome(XqNode* node, uint64_t variable, XdbStorage* storage) {
  if (node->args.size() < 2) return 3;
  std::vector<uint64_t> path;
  if (!RecordFieldPath(node->args[0].get(), variable, &path)) return 0;
  XdbIndexDef* def = UsablePathIndex(storage, path);
  if (def == nullptr) return 0;
  // MatchSome compares values as they are ('7' is no 7): only literals of
  // the field's kind are looked up; any other leaves the call to memory.
  const int32_t kind = FieldValueKind(PathFormElem(storage, path));
  const XqNode* values = node->args[1].get();
  std::vector<const XqNode*> literals;
  if (IsLiteral(values)) {
    literals.push_back(values);
  } else if (values != nullptr && values->kind == kXqSequence) {
    // One item that is no literal leaves the whole call to memory, since a set built from the
    // others would miss records. An empty sequence goes through and gives an empty set, which
    // matches nothing.
    for (const XqNodePtr& item : values->items) {
      if (!IsLiteral(item.get())) return 0;
      literals.push_back(item.get());
    }
  } else {
    return 0;
  }
  // All literals are checked before the first lookup, so no index work is spent on a call that
  // stays in memory.
  for (const XqNode* literal : literals) {
    if (!KeyMatchesField(def, kind, literal->value)) return 0;
  }
  IndexEntryArray set;
  for (const XqNode* literal : literals) {
    IndexEntryArray found;
    if (int status = LookupCompare(storage, def, 0, literal->value, &found)) return status;
    for (uint64_t i = 0; i < found.count; ++i) {
      if (int status = set.Append(found.data[i])) return status;
    }
  }
  // A literal given twice, as in ('a', 'a'), brings the same ids twice; sorting removes them and
  // gives the id order stated in the next call.
  KeyedTArray::SortUnique(&set);
  BecomeIdSet(node, variable, &set, kIndexEntriesById);
  // Comes last because literals points at nodes owned by args.
  node->args.clear();
  return 0;
}

// `$x/f > a and $x/f < b` (in this order, adjacent) as one range lookup.
int RewriteRangePairs(XqNode* node, uint64_t variable, XdbStorage* storage) {
  std::vector<XqNodePtr>& items = node->items;
  size_t i = 0;
  while (i + 1 < items.size()) {
    XqNode* low = items[i].get();
    XqNode* high = items[i + 1].get();
    if (low->kind != kXqCompare || (low->cmpOp != 4 && low->cmpOp != 5)) {
      ++i;
      continue;
    }
    uint64_t low_field = 0;
    uint64_t high_field = 0;
    if (high->kind != kXqCompare || (high->cmpOp != 2 && high->cmpOp != 3) ||
        !IsRecordFieldPath(low->left.get(), variable, &low_field) ||
        !IsRecordFieldPath(high->left.get(), variable, &high_field) || low_field != high_field ||
        !IsLiteral(low->right.get()) || !IsLiteral(high->right.get())) {
      // Neither comparison is lost when a pair does not fit: RewriteIndexConditions goes through
      // the remaining items one by one afterwards.
      i += 2;
      continue;
    }
    XdbIndexDef* def = UsableFieldIndex(storage, low_field);
    BmVariant low_key;
    BmVariant high_key;
    if (def == nullptr || !IndexKeyForLiteral(storage, def, low_field, low->right->value, &low_key) ||
        !IndexKeyForLiteral(storage, def, low_field, high->right->value, &high_key)) {
      i += 2;
      continue;
    }
    IndexEntryArray set;
    {
      std::lock_guard<std::recursive_mutex> hold(storage->CatalogLock());
      // The two flags carry the bounds' own operators: `$x/f > 3 and $x/f <= 8` passes false for
      // the low end and true for the high end.
      if (int status = Checked(storage->CollectRange(def, low_key, high_key, low->cmpOp == 5,
                                                     high->cmpOp == 3, &set))) {
        return status;
      }
    }
    // When the pair is the whole and, the and itself becomes the set. Otherwise the low item takes
    // the set and the high one is erased: `f > 3, f <= 8, g = 1` becomes a set and `g = 1`.
    if (items.size() == 2) {
      BecomeIdSet(node, variable, &set, kIndexEntriesUnordered);
      items.clear();
      return 0;
    }
    BecomeIdSet(low, variable, &set, kIndexEntriesUnordered);
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    ++i;
  }
  return 0;
}

bool IsOperator(const XqNode* node, uint32_t op) {
  return node != nullptr && node->kind == kXqOperator && node->op == op;
}

// Both sets sorted by id; keeps the ids of both (and) or of either (or).
int MergePair(IndexEntryArray* first, IndexEntryArray* second, bool keep_common,
              IndexEntryArray* out) {
  uint64_t a = 0;
  uint64_t b = 0;
  while (a < first->count || b < second->count) {
    // When neither side is taken, both stand at the same id. From {1, 3} and {3, 4}, an and keeps
    // {3} and an or gives {1, 3, 4}. Input that is not sorted by id would miss common ids.
    const bool take_a = b >= second->count || (a < first->count && first->data[a].id < second->data[b].id);
    const bool take_b = a >= first->count || (b < second->count && second->data[b].id < first->data[a].id);
    IndexEntry entry;
    if (take_a) {
      entry = first->data[a++];
      if (keep_common) continue;
    } else if (take_b) {
      entry = second->data[b++];
      if (keep_common) continue;
    } else {
      entry = first->data[a++];
      // For a common id, an entry with block 0 takes the block of the other set, so a block known
      // to either one survives.
      if (entry.block == 0) entry.block = second->data[b].block;
      ++b;
    }
    if (int status = out->Append(entry)) return status;
  }
  return 0;
}

void SortById(XqNode* test) {
  if (test->idSetOrder == kIndexEntriesById) return;
  KeyedTArray::SortUnique(&test->idSet);
  test->idSetOrder = kIndexEntriesById;
}

int MergeOperands(XqNode* node, bool keep_common) {
  std::vector<XqNodePtr>& items = node->items;
  // Gathers the id sets in front, where the merge loop expects them; the other operands keep their
  // order among themselves.
  std::stable_partition(items.begin(), items.end(),
                        [](const XqNodePtr& item) { return item->kind == kXqIdSetTest; });
  auto sets_end = std::find_if(items.begin(), items.end(),
                               [](const XqNodePtr& item) { return item->kind != kXqIdSetTest; });
  // Smallest sets first keeps an and cheap: with 5, 200 and 3000 entries, the first merge leaves
  // at most 5 to compare with the 3000.
  std::stable_sort(items.begin(), sets_end, [](const XqNodePtr& a, const XqNodePtr& b) {
    return a->idSet.count < b->idSet.count;
  });
  while (items.size() >= 2 && items[0]->kind == kXqIdSetTest && items[1]->kind == kXqIdSetTest) {
    SortById(items[0].get());
    SortById(items[1].get());
    IndexEntryArray merged;
    if (int status = MergePair(&items[0]->idSet, &items[1]->idSet, keep_common, &merged)) {
      return status;
    }
    // The merge appends ids in rising order, so the by-id mark that SortById set on this item
    // still holds for the new set.
    items[0]->idSet.TakeFrom(&merged);
    items.erase(items.begin() + 1);
  }
  // With nothing but one set left, the operator becomes that set. It is moved to a local first
  // because clearing items would destroy it.
  if (items.size() == 1 && items[0]->kind == kXqIdSetTest) {
    XqNodePtr only = std::move(items[0]);
    items.clear();
    BecomeIdSet(node, only->varName, &only->idSet, only->idSetOrder);
  }
  return 0;
}

}  // namespace

bool IndexKeyForLiteral(XdbStorage* storage, const XdbIndexDef* def, uint64_t field,
                        const BmVariant& literal, BmVariant* key) {
  const int32_t kind = FieldValueKind(PathFormElem(storage, {field}));
  if (kind == kKindInteger && literal.kind == kKindString) {
    // A comparison with an integer reads a text written as one as that
    // integer ('05' = 5); any other text it compares as a text.
    int64_t parsed = 0;
    // A text such as 'abc' for an integer field gives no key, so the comparison stays in memory.
    if (literal.ToStr().ParseInt64(&parsed) != 0) return false;
    key->SetInteger(parsed);
    return true;
  }
  // Apart from that case the kinds must be equal: the integer literal 5 gives no key for a real
  // field.
  if (!KeyMatchesField(def, kind, literal)) return false;
  key->Assign(literal);
  return true;
}

bool IndexOrdersAsSort(XdbStorage* storage, const XdbIndexDef* def, uint64_t field) {
  const int32_t kind = FieldValueKind(PathFormElem(storage, {field}));
  // For texts this asks the opposite of KeyMatchesField: sorting compares without case, so only an
  // index that ignores case has the same order.
  return kind != 0 && (kind != kKindString || def->ignore_case);
}

// An index waiting for a rebuild counts as none, and callers then leave the condition as it is.
XdbIndexDef* UsableFieldIndex(XdbStorage* storage, uint64_t atom) {
  XdbIndexDef* def = storage->FindSingleFieldIndex(atom);
  return def != nullptr && !def->needs_rebuild ? def : nullptr;
}

bool IsRecordFieldPath(const XqNode* node, uint64_t variable, uint64_t* field) {
  std::vector<uint64_t> path;
  // Only a single step counts: `$x/a` sets field, while `$x/a/b` gives false and leaves it
  // untouched.
  if (!RecordFieldPath(node, variable, &path) || path.size() != 1) return false;
  *field = path[0];
  return true;
}

int RewriteIndexConditions(XqNode* node, uint64_t variable, XdbStorage* storage,
                           uint8_t* resolve_blocks) {
  if (node == nullptr) return 0;
  if (node->kind == kXqCompare) {
    if (int status = RewriteIndexCompare(node, variable, storage)) return status;
  } else if (IsCall(node, "MatchSome")) {
    return RewriteMatchSome(node, variable, storage);
  } else if (IsCall(node, "doc-contains")) {
    if (node->args.size() < 3) return 3;
    return RewriteDocContains(node, variable, storage, resolve_blocks);
  } else if (node->kind == kXqSome) {
    return RewriteCatalogJoin(node, variable, resolve_blocks);
  }
  if (node->kind != kXqOperator) return 0;
  if (int status = RewriteIndexConditions(node->left.get(), variable, storage, resolve_blocks)) {
    return status;
  }
  if (int status = RewriteIndexConditions(node->right.get(), variable, storage, resolve_blocks)) {
    return status;
  }
  // Pairs must be sought before the items are visited; once each comparison had become a set of
  // its own, no pair would be left to join into one range.
  if (node->op == kXqAnd) {
    if (int status = RewriteRangePairs(node, variable, storage)) return status;
    if (node->kind == kXqIdSetTest) return 0;
  }
  for (XqNodePtr& item : node->items) {
    if (int status = RewriteIndexConditions(item.get(), variable, storage, resolve_blocks)) {
      return status;
    }
  }
  return 0;
}

// Works from the leaves up, so an inner operator that folds into one set can take part in the
// merge above it: in `(A and B) or C`, A and B become one set, which then joins C.
int MergeIdSets(XqNode* node) {
  if (node == nullptr || node->kind != kXqOperator) return 0;
  if (int status = MergeIdSets(node->left.get())) return status;
  if (int status = MergeIdSets(node->right.get())) return status;
  for (XqNodePtr& item : node->items) {
    if (int status = MergeIdSets(item.get())) return status;
  }
  if (IsOperator(node, kXqAnd)) {
    if (int status = MergeOperands(node, true)) return status;
  }
  // Asks for the kind again, because the step above may have turned the node into an id set that
  // is no longer an operator.
  if (IsOperator(node, kXqOr)) return MergeOperands(node, false);
  return 0;
}
