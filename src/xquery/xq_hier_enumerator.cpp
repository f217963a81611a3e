/*
 * Walks the record tree of a hierarchical catalog with a stack of levels in place of recursion.
 * ExtractHierCondition takes the root out of the query's where; Start reads the expansion list and
 * fills the first level; each GetNextHier call takes the record the top level points at, pushes
 * its children when it opens, tests the where and hands out a copy. The stack is the real cursor,
 * so calls must follow one another, and where and orderSpecs must be in place before Start.
 * Statuses run through it all: 4 is the end or nothing found, 3 a refusal, 5 a failed allocation.
 */
#include "xquery/xq_hier_enumerator.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "elements/elem_factory.h"
#include "elements/elem_tree_ops.h"
#include "elements/xm_elem.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "host/runtime_helpers.h"
#include "script/js_array.h"
#include "storage/record_id.h"
#include "storage/xm_catalog.h"
#include "xquery/xq_eval_context.h"

namespace {

// The bound also ends a walk into records whose parent ids form a cycle, which would otherwise
// push levels without end.
constexpr size_t kMaxHierLevels = 64;

bool IsCallOf(const XqNode* node, const char* name) {
  if (node == nullptr || node->kind != kXqCall) return false;
  const BmStr text = node->NameText(node->funcName);
  return std::string_view(text.Text(), text.length) == name;
}

// Only a literal root qualifies, because it must be known before the walk starts; a call with a
// computed root stays in the where as an ordinary condition.
bool IsHierCondition(const XqNode* node) {
  return (IsCallOf(node, "IsHierChild") || IsCallOf(node, "IsHierChildOrSelf")) &&
         node->args.size() >= 2 && node->args[1]->kind == kXqLiteral;
}

uint64_t LevelAtom() { return MemberNameTable().InternText(ObjectModel ? "hlevel" : "__hlevel"); }
uint64_t HasChildrenAtom() { return MemberNameTable().InternText(ObjectModel ? "hce" : "__hcc"); }

// A record with its sort keys, evaluated once before sorting. Slot 0 stays unused, since order
// spec 0 is Hier() itself, so slot k belongs to spec k.
struct SiblingItem {
  XmElem* record;
  std::vector<BmVariant> keys;  // undefined: the key could not be evaluated
};

// A key without a value sorts first in both directions, as the in-memory
// FLWOR orders; texts compare without case.
int CompareHierSiblings(const void* a, const void* b, void* user) {
  const auto* specs = static_cast<const std::vector<XqOrderSpec>*>(user);
  const auto& ka = static_cast<const SiblingItem*>(a)->keys;
  const auto& kb = static_cast<const SiblingItem*>(b)->keys;
  for (size_t k = 1; k < specs->size(); ++k) {
    const bool none_a = ka[k].kind == kKindUndefined;
    const bool none_b = kb[k].kind == kKindUndefined;
    if (none_a || none_b) {
      if (none_a && none_b) continue;
      return none_a ? -1 : 1;
    }
    int32_t c = BmVariant::Compare(ka[k], kb[k], true);
    // Only real comparisons are turned round for descending order; missing values have returned
    // above and so stay in front.
    if (!(*specs)[k].ascending) c = -c;
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

}  // namespace

bool ExtractHierCondition(XqNode* flwor, BmVariant* root, bool* or_self) {
  XqNode* where = flwor->where.get();
  if (where == nullptr) return false;
  if (IsHierCondition(where)) {
    *root = where->args[1]->value;
    *or_self = IsCallOf(where, "IsHierChildOrSelf");
    // Frees the node that the root and the flag were read from, so it must come after both.
    flwor->where.reset();
    return true;
  }
  if (where->kind != kXqOperator || where->op != kXqAnd) return false;
  for (size_t i = 0; i < where->items.size(); ++i) {
    if (!IsHierCondition(where->items[i].get())) continue;
    *root = where->items[i]->args[1]->value;
    *or_self = IsCallOf(where->items[i].get(), "IsHierChildOrSelf");
    where->items.erase(where->items.begin() + static_cast<std::ptrdiff_t>(i));
    // An and left with one item is replaced by that item: `IsHierChild($x, 7) and $x/a = 1` leaves
    // just `$x/a = 1`. The item goes through a local because the assignment destroys the and node
    // that owned it.
    if (where->items.size() == 1) {
      XqNodePtr only = std::move(where->items[0]);
      flwor->where = std::move(only);
    }
    return true;
  }
  return false;
}

XqCatalogHierEnumerator::XqCatalogHierEnumerator(XmCatalog* catalog, uint64_t variable)
    : catalog_(catalog), variable_name_(variable) {}

XqCatalogHierEnumerator::~XqCatalogHierEnumerator() {
  while (!levels_.empty()) PopLevel();
  if (variable_ != nullptr) variable_->value.SetUndefined();  // borrowed
  context_.TruncateVariables(0);
}

BmStr XqCatalogHierEnumerator::GetClassName() const {
  return BmStr::FromText("XqCatalogHierEnumerator");
}

int XqCatalogHierEnumerator::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                                        const JsSourcePos& position, BmVariant* result) {
  static const uint64_t terminate = MemberNameTable().InternText("Terminate");
  // Accepted as a call without effect: the levels stay until the destructor, and result is not
  // touched.
  if (atom == terminate) return 0;
  return BmObject::CallMethod(atom, args, env, position, result);
}

// Hier("-", 5, 9) opens only records 5 and 9, and Hier("-") opens none. A missing call, or another
// first argument, leaves expand_all_ as Start set it. Anything but an integer literal after the
// "-" is status 3.
int XqCatalogHierEnumerator::ReadExpandList(const XqNode* hier_call) {
  if (hier_call == nullptr || hier_call->args.empty()) return 0;
  const XqNode* first = hier_call->args[0].get();
  if (first->kind != kXqLiteral || first->value.kind != kKindString ||
      std::string_view(first->value.text.Text(), first->value.text.length) != "-") {
    return 0;
  }
  expand_all_ = false;
  for (size_t i = 1; i < hier_call->args.size(); ++i) {
    const XqNode* arg = hier_call->args[i].get();
    if (arg->kind != kXqLiteral || arg->value.kind != kKindInteger) return 3;
    expand_.push_back(arg->value.integer);
  }
  return 0;
}

int XqCatalogHierEnumerator::Start(const BmVariant& root, bool or_self) {
  if (catalog_->EnsureForm() != 0 || catalog_->form == nullptr || !catalog_->form->hier) {
    return RaiseError("Hier() cannot be used on non-hierarchical catalogs");
  }
  // Only null, undefined and the empty text mean the top of the tree; an integer 0 counts as a
  // root and makes this a subset walk.
  subset_ = !(root.kind == kKindNull || root.kind == kKindUndefined ||
              (root.kind == kKindString && root.text.length == 0));
  expand_all_ = true;
  expand_.clear();
  if (!orderSpecs.empty()) {
    const XqNode* key = orderSpecs[0].key.get();
    if (int status = ReadExpandList(key != nullptr ? key->right.get() : nullptr)) return status;
  }
  // GetNextHier uses variable_ without a check whenever there is a where, so it is declared here;
  // a second Start keeps the one already declared.
  if (where != nullptr && variable_ == nullptr) {
    if (int status = context_.DeclareVariable(variable_name_, &variable_)) return status;
  }
  if (subset_ && or_self) {
    // The root itself first: looked up by its id, which every catalog
    // answers without an index on "id".
    ++lookups;
    XmElem* record = nullptr;
    const int status = catalog_->GetRecordById(root, &record);
    if (status != 0 && status != 4) return status;
    // The level is added even when the root was not found, so that GetNextHier reports the end (4)
    // and not the 3 of a walk that was never started.
    levels_.emplace_back();
    if (record != nullptr) levels_.back().records.push_back(record);  // the reference moves
    return 0;
  }
  return PushLevel(root);
}

// Evaluates the keys of all siblings first, in a context of its own, then sorts and writes the
// record pointers back in the new order. No reference is taken or dropped, so the level still
// holds one for each record. With only the Hier() spec the order of the lookup stays.
int XqCatalogHierEnumerator::SortSiblings(std::vector<XmElem*>* records) {
  if (orderSpecs.size() < 2 || records->size() < 2) return 0;
  XqEvalContext keys_context;
  keys_context.callerQuery = context_.callerQuery;  // the same text's keys
  XqVariable* variable = nullptr;
  if (int status = keys_context.DeclareVariable(variable_name_, &variable)) return status;
  std::vector<SiblingItem> items;
  for (XmElem* record : *records) {
    SiblingItem item{record, std::vector<BmVariant>(orderSpecs.size())};
    variable->value.SetObject(record);  // borrowed for the evaluation
    for (size_t k = 1; k < orderSpecs.size(); ++k) {
      BmVariant value;
      if (keys_context.EvalNode(orderSpecs[k].key.get(), nullptr, &value) == 0 &&
          RequireSingleItem(value, &item.keys[k]) == 0) {
        ReplaceXqObjectByValue(&item.keys[k]);
      } else {
        // A failed evaluation may have left something in the slot; it is released, and the
        // undefined key then sorts first instead of failing the walk.
        ReleaseValueObject(item.keys[k]);
        item.keys[k].SetUndefined();
      }
      ReleaseValueObject(value);
    }
    variable->value.SetUndefined();
    items.push_back(std::move(item));
  }
  SortWithContext(items.data(), items.size(), sizeof(SiblingItem), &CompareHierSiblings,
                  &orderSpecs);
  for (size_t i = 0; i < items.size(); ++i) {
    (*records)[i] = items[i].record;
    for (BmVariant& key : items[i].keys) ReleaseValueObject(key);
  }
  keys_context.TruncateVariables(0);
  return 0;
}

// Reads the children of parent into a new level on top of the stack. The level is pushed before
// the lookup, so whatever was read before a failure is still owned by the stack and released with
// it.
int XqCatalogHierEnumerator::PushLevel(const BmVariant& parent) {
  if (levels_.size() >= kMaxHierLevels) return 3;
  levels_.emplace_back();
  JsArray* found = JsArray::New();
  if (found == nullptr) return 5;
  ++lookups;
  int status = catalog_->FindRecords(parent, catalog_->form->parentIdElem, found);
  uint64_t position = 0;
  while (status == 0) {
    BmVariant item;
    status = NextXqValue(found, &position, &item);
    if (status != 0) break;
    if (item.kind == kKindObject && item.object != nullptr) {
      levels_.back().records.push_back(static_cast<XmElem*>(item.object));  // the reference moves
    } else {
      ReleaseValueObject(item);
    }
  }
  // No match in the index and the end of the found list both arrive as 4. Neither is an error: an
  // empty level is popped again by GetNextHier.
  if (status == 4) status = 0;
  found->Release();
  if (status != 0) return status;
  return SortSiblings(&levels_.back().records);
}

void XqCatalogHierEnumerator::PopLevel() {
  for (XmElem* record : levels_.back().records) record->Release();
  levels_.pop_back();
}

// Decides whether a record's children are read; with a list in force, a record without an id stays
// closed.
bool XqCatalogHierEnumerator::Opens(XmElem* record) const {
  if (expand_all_) return true;
  uint64_t id = 0;
  if (!GetRecordId(record, &id)) return false;
  return std::find(expand_.begin(), expand_.end(), static_cast<int64_t>(id)) != expand_.end();
}

int XqCatalogHierEnumerator::GetNextHier(uint64_t position, BmVariant* out, uint64_t* next,
                                         XqHierInfo* info) {
  if (levels_.empty()) return 3;
  // A restart drops back to the first level and rewinds it without reading or sorting it again.
  // Any other position does not seek; the walk goes on from where the stack stands.
  if (position == 0) {
    while (levels_.size() > 1) PopLevel();
    levels_[0].position = 0;
  }
  for (;;) {
    // A record whose children were pushed keeps its level's position until they are done, so the
    // step past it happens here. With A (child B) followed by C: A leaves position 0 and pushes B;
    // once B is used up, its level is popped and position 1 gives C.
    while (levels_.back().position >= levels_.back().records.size()) {
      if (levels_.size() == 1) return 4;
      PopLevel();
      ++levels_.back().position;
    }
    XmElem* record = levels_.back().records[levels_.back().position];
    record->AddRef();  // the level it sits in may move while children are read
    // Taken before the children are pushed, while the stack's height still tells this record's own
    // depth.
    info->level = levels_.size() - 1;
    info->hasChildren = 0;
    // Without this field, or with one that cannot be read as true, the record counts as a leaf and
    // no child lookup is made.
    if (XmElem* flag = record->FindChildByName(HasChildrenAtom())) {
      BmVariant value;
      bool on = false;
      if (flag->GetValue(&value) == 0 && value.ToBool(&on) == 0) info->hasChildren = on ? 1 : 0;
      ReleaseValueObject(value);
    }
    int status = 0;
    if (!info->hasChildren || !Opens(record)) {
      ++levels_.back().position;
    } else {
      BmVariant id;
      XmElem* id_elem = record->FindChildByName(MemberNameTable().InternText("id"));
      if (id_elem != nullptr) status = id_elem->GetValue(&id);
      if (status == 0) status = PushLevel(id);
      ReleaseValueObject(id);
    }
    bool pass = true;
    if (status == 0 && where != nullptr) {
      variable_->value.SetObject(record);  // borrowed
      status = context_.EvalBoolean(where.get(), nullptr, &pass);
      variable_->value.SetUndefined();
    }
    // The children are already on the stack here, so a rejected record is dropped and the loop
    // goes on with them.
    if (status != 0 || !pass) {
      record->Release();
      if (status != 0) return status;
      continue;
    }
    // The level is written to a copy, which leaves the catalog's own record unchanged; a form
    // without a level field simply gets none.
    XmElem* copy = Instantiate(record->FormElem, nullptr, 0);
    if (copy == nullptr) {
      record->Release();
      return 5;
    }
    status = AssignElemTree(copy, record, AssignElemOptions());
    record->Release();
    if (XmElem* level = status == 0 ? copy->FindChildByName(LevelAtom()) : nullptr) {
      status = BmObject::SetIntValue(level, static_cast<int64_t>(info->level));
    }
    if (status != 0) {
      copy->Release();
      return status;
    }
    out->SetObject(copy);
    *next = position + 1;
    return 0;
  }
}

int XqCatalogHierEnumerator::GetNextEx(uint64_t position, BmVariant* out, uint64_t* next,
                                       int32_t* level) {
  XqHierInfo info;
  const int status = GetNextHier(position, out, next, &info);
  if (status == 0) *level = static_cast<int32_t>(info.level);
  return status;
}

int XqCatalogHierEnumerator::GetSize(uint64_t* count) {
  if (subset_ || where != nullptr) return 3;
  if (expand_all_ || !expand_.empty()) return catalog_->GetSize(count);
  *count = levels_.empty() ? 0 : levels_[0].records.size();
  return 0;
}

// Gives an estimate where GetSize refuses: a subset or filtered walk answers with the size of the
// whole catalog.
int XqCatalogHierEnumerator::GetOptSize(uint64_t* count) {
  if (subset_ || where != nullptr || expand_all_ || !expand_.empty()) {
    return catalog_->GetSize(count);
  }
  *count = levels_.empty() ? 0 : levels_[0].records.size();
  return 0;
}
