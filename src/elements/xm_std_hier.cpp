#include "elements/xm_std_hier.h"

#include <new>

#include "elements/elem_dynamic.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"

namespace {

// The element's place among its parent's children; false when it has no
// parent or is no longer listed there.
bool PlaceInParent(const XmElem* e, uint64_t* position) {
  const XmElem* parent = e->Parent;
  for (uint64_t i = 0; parent != nullptr && i < parent->Children.count; ++i) {
    if (parent->Children.data[i] == e) {
      *position = i;
      return true;
    }
  }
  return false;
}

int HandOut(XmElem* element, uint64_t position, BmVariant* out, uint64_t* next) {
  element->AddRef();
  out->SetObject(element);
  *next = position + 1;
  return 0;
}

}  // namespace

XmStdHier::XmStdHier(XmElem* root) : root_(Ref<XmElem>::Share(root)) {}

int XmStdHier::GetNextEx(uint64_t position, BmVariant* out, uint64_t* next, int32_t* level) {
  if (position == 0) {
    parent_ = root_;
    index_ = 0;
    level_ = 1;
    *level = 0;
    last_has_children_ = root_->Children.count > 0;
    return HandOut(root_.get(), position, out, next);
  }
  if (!parent_ || index_ >= parent_->Children.count) return 4;
  Ref<XmElem> child = Ref<XmElem>::Share(parent_->Children.data[index_]);
  *level = static_cast<int32_t>(level_);
  last_has_children_ = child->Children.count > 0;
  if (last_has_children_) {
    ++level_;
    parent_ = child;
    index_ = 0;
  } else {
    ++index_;
    Advance();
  }
  return HandOut(child.get(), position, out, next);
}

void XmStdHier::Advance() {
  while (parent_ && index_ >= parent_->Children.count && parent_.get() != root_.get()) {
    uint64_t place = 0;
    if (!PlaceInParent(parent_.get(), &place)) {
      parent_.Reset();  // taken out of the tree mid-walk
      return;
    }
    index_ = place + 1;
    parent_ = Ref<XmElem>::Share(parent_->Parent);
    --level_;
  }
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
    array_ = root_;
    index_ = 0;
    level_ = 0;
  }
  if (!array_ || index_ >= array_->Children.count) return 4;
  Ref<XmElem> item = Ref<XmElem>::Share(array_->Children.data[index_]);
  *level = static_cast<int32_t>(level_);
  XmElem* nested = item->FindChildByName(name_);
  last_has_children_ = nested != nullptr && nested->Children.count > 0;
  if (last_has_children_) {
    ++level_;
    array_ = Ref<XmElem>::Share(nested);
    index_ = 0;
  } else {
    ++index_;
    Advance();
  }
  return HandOut(item.get(), position, out, next);
}

// From a nested array to the item holding it and the array holding that.
void XmStdArrayHier::Advance() {
  while (array_ && index_ >= array_->Children.count && array_.get() != root_.get()) {
    XmElem* holder = array_->Parent;
    uint64_t place = 0;
    if (holder == nullptr || !PlaceInParent(holder, &place)) return;
    index_ = place + 1;
    array_ = Ref<XmElem>::Share(holder->Parent);
    --level_;
  }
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
  if (int status = BindGlobalFunction("XmlHier", &NewHier<XmStdHier>)) return status;
  return BindGlobalFunction("XmlArrayHier", &NewHier<XmStdArrayHier>);
}
