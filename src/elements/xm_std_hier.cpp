#include "elements/xm_std_hier.h"

#include <new>

#include "elements/elem_dynamic.h"
#include "elements/elem_tree_ops.h"
#include "script/global_code_bindings.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"

namespace {

int HandOut(XmElem* element, uint64_t position, BmVariant* out, uint64_t* next) {
  element->AddRef();
  out->SetObject(element);
  *next = position + 1;
  return 0;
}

// The place after the level's last element: the next one when it is
// still where it was (or elsewhere in the list), and its old place when it
// was deleted, where the following element now stands.
uint64_t NextIndex(const HierLevel& level) {
  const XmElem* list = level.list.get();
  if (!level.last) return 0;
  const uint64_t count = list->Children.count;
  if (level.index < count && list->Children.data[level.index] == level.last.get()) {
    return level.index + 1;
  }
  uint64_t place = 0;
  if (level.last->Parent == list && PlaceInParent(level.last.get(), &place)) return place + 1;
  return level.index;
}

// Drops the levels whose list is no longer where the walk found it (its
// holder deleted or moved): the children of a deleted element are not
// walked. holder_of tells which element of the level above holds a list.
template <typename HolderOf>
void DropDetachedLevels(std::vector<HierLevel>* levels, HolderOf holder_of) {
  for (size_t i = 1; i < levels->size(); ++i) {
    const HierLevel& above = (*levels)[i - 1];
    const XmElem* holder = holder_of((*levels)[i].list.get());
    uint64_t place = 0;
    if (holder == nullptr || holder != above.last.get() || holder->Parent != above.list.get() ||
        !PlaceInParent(holder, &place)) {
      levels->resize(i);
      return;
    }
  }
}

// The next element of the walk: the next of the deepest level, climbing
// when a level is done; null at the end. *depth gets the level's number.
XmElem* NextInLevels(std::vector<HierLevel>* levels, size_t* depth) {
  while (!levels->empty()) {
    HierLevel& level = levels->back();
    const uint64_t index = NextIndex(level);
    if (index < level.list->Children.count) {
      level.index = index;
      level.last = Ref<XmElem>::Share(level.list->Children.data[index]);
      *depth = levels->size();
      return level.last.get();
    }
    levels->pop_back();
  }
  return nullptr;
}

}  // namespace

XmStdHier::XmStdHier(XmElem* root) : root_(Ref<XmElem>::Share(root)) {}

int XmStdHier::GetNextEx(uint64_t position, BmVariant* out, uint64_t* next, int32_t* level) {
  if (position == 0) {
    levels_.clear();
    levels_.push_back(HierLevel{root_, Ref<XmElem>(), 0});
    *level = 0;
    last_has_children_ = root_->Children.count > 0;
    return HandOut(root_.get(), position, out, next);
  }
  // A level's list is the element the level above handed out last.
  DropDetachedLevels(&levels_, [](const XmElem* list) { return list; });
  size_t depth = 0;
  XmElem* child = NextInLevels(&levels_, &depth);
  if (child == nullptr) return 4;
  *level = static_cast<int32_t>(depth);
  last_has_children_ = child->Children.count > 0;
  if (last_has_children_) {
    levels_.push_back(HierLevel{Ref<XmElem>::Share(child), Ref<XmElem>(), 0});
  }
  return HandOut(child, position, out, next);
}

XmStdArrayHier::XmStdArrayHier(XmElem* root)
    : root_(Ref<XmElem>::Share(root)), name_(root->NameAtom()) {}

int XmStdArrayHier::GetSize(uint64_t* count) {
  *count = 0;
  uint64_t position = 0;
  for (;;) {
    BmVariant item;
    uint64_t next = 0;
    if (GetNext(position, &item, &next) != 0) break;
    ReleaseValueObject(item);
    ++*count;
    position = next;
  }
  return 0;
}

int XmStdArrayHier::GetNextEx(uint64_t position, BmVariant* out, uint64_t* next, int32_t* level) {
  if (position == 0) {
    levels_.clear();
    levels_.push_back(HierLevel{root_, Ref<XmElem>(), 0});
  }
  // A nested array's holder is the item the level above handed out last.
  DropDetachedLevels(&levels_, [](const XmElem* list) -> const XmElem* { return list->Parent; });
  size_t depth = 0;
  XmElem* item = NextInLevels(&levels_, &depth);
  if (item == nullptr) return 4;
  *level = static_cast<int32_t>(depth - 1);
  XmElem* nested = item->FindChildByName(name_);
  last_has_children_ = nested != nullptr && nested->Children.count > 0;
  if (last_has_children_) {
    levels_.push_back(HierLevel{Ref<XmElem>::Share(nested), Ref<XmElem>(), 0});
  }
  return HandOut(item, position, out, next);
}

namespace {

template <typename Hier>
int NewHier(uint64_t, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  if (args->count < 1) return 16;
  XmElem* element = nullptr;
  if (int status = VariantToXmElem(*args->data[0], &element)) return status;
  auto* hier = new (std::nothrow) Hier(element);
  if (hier == nullptr) return 5;
  result->SetObject(hier);
  return 0;
}

}  // namespace

int RegisterXmlHierFunctions() {
  if (int status =
          BindGlobalFunction("XmlHier", CodeAccessClass::kApplication, &NewHier<XmStdHier>))
    return status;
  return BindGlobalFunction("XmlArrayHier", CodeAccessClass::kApplication,
                            &NewHier<XmStdArrayHier>);
}
