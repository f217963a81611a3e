// The element script method Sort: items ordered by key expressions.
//
// Every key runs once per item before the sort; the comparison reads the
// keys through the sort's own context (SortWithContext), so sorts on other
// threads and a sort started by a key expression stay independent.
#include <memory>
#include <vector>

#include "base/raise_error.h"
#include "elem_member_rows.h"
#include "elements/elem_expr.h"
#include "elements/element_settings.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "host/runtime_helpers.h"
#include "script/js_parse_script.h"
#include "script/js_syntax_node.h"

namespace {

struct SortKey {
  std::unique_ptr<JsSyntaxNode> code;
  bool ascending = true;
};

struct SortRecord {
  XmElem* item;  // borrowed: the children list keeps it during the sort
  std::vector<BmVariant> values;
};

struct SortContext {
  const std::vector<SortKey>* keys;
  bool ignore_case;
};

int CompareSortKeys(const void* a, const void* b, void* user) {
  const auto* left = *static_cast<SortRecord* const*>(a);
  const auto* right = *static_cast<SortRecord* const*>(b);
  const auto* context = static_cast<const SortContext*>(user);
  for (size_t i = 0; i < context->keys->size(); ++i) {
    int32_t result = BmVariant::Compare(left->values[i], right->values[i], context->ignore_case);
    if (!(*context->keys)[i].ascending) result = -result;
    if (result != 0) return result;
  }
  return 0;
}

// Dynamic elements, simple arrays and recursive arrays can be sorted.
bool Sortable(const XmElem* e) {
  const XmFormElem* f = e->FormElem;
  return f->dynamic || (f->children.count == 1 && f->children.data[0]->IsMultiple()) ||
         (f->recursive && f->recursionLinks.count == 1);
}

int ParseKeys(VariantArray* args, std::vector<SortKey>* keys) {
  const JsSourcePos position = ElemCallPosition();
  for (uint64_t i = 0; i + 1 < args->count; i += 2) {
    const BmStr direction = args->data[i + 1]->ToStr();
    if (direction.length != 1 || (direction.Text()[0] != '+' && direction.Text()[0] != '-')) {
      return 3;
    }
    JsSyntaxNode* parsed = nullptr;
    if (int status = ParseScript(args->data[i]->ToStr(), position, &parsed)) return status;
    keys->push_back(SortKey{std::unique_ptr<JsSyntaxNode>(parsed), direction.Text()[0] == '+'});
  }
  return 0;
}

int Sort(BmObject* o, VariantArray* args, JsEnvironment* caller, BmVariant* out) {
  if (args->count < 2) return 16;
  XmElem* e = AsElem(o);
  if (int status = e->CheckWritable()) return status;
  if (!Sortable(e)) return RaiseError("Element is not a simple array.");
  std::vector<SortKey> keys;
  if (int status = ParseKeys(args, &keys)) return status;
  // A key that fails sorts its item as undefined.
  std::vector<SortRecord> records(e->Children.count);
  for (uint64_t i = 0; i < e->Children.count; ++i) {
    records[i].item = e->Children.data[i];
    records[i].values.resize(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) {
      if (RunWithScopeObject(*keys[k].code, caller, records[i].item, &records[i].values[k]) != 0) {
        records[i].values[k].SetUndefined();
      }
    }
  }
  // A key expression may have changed the list: sort only what is still
  // exactly the same list.
  bool unchanged = records.size() == e->Children.count;
  for (uint64_t i = 0; unchanged && i < records.size(); ++i) {
    unchanged = records[i].item == e->Children.data[i];
  }
  if (unchanged) {
    std::vector<SortRecord*> order(records.size());
    for (size_t i = 0; i < records.size(); ++i) order[i] = &records[i];
    SortContext context{&keys, SortIgnoreCase};
    SortWithContext(order.data(), order.size(), sizeof(SortRecord*), &CompareSortKeys, &context);
    for (size_t i = 0; i < order.size(); ++i) e->Children.data[i] = order[i]->item;
  }
  for (SortRecord& record : records) {
    for (BmVariant& value : record.values) ReleaseValueObject(value);
  }
  out->SetUndefined();
  return 0;
}

constexpr MemberRow kSortMethods[] = {
    {"Sort", Sort},
};

}  // namespace

void RegisterXmElemSortMethods() { InsertMemberRows(&XmElemMethodTable, kSortMethods); }
