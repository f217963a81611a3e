// XmFormElem as a script object: the member tables, the lookup order around
// them and the form element as an array of its children.
#include "base/raise_error.h"
#include "base/status_code.h"
#include "form_member_rows.h"
#include "forms/form_definition_guard.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "script/js_member_tables.h"

// Lets scripts read, set, call and enumerate the members and children of a form element. Names
// arrive as atoms and are looked up in shared handler tables, which RegisterXmFormElemMembers has
// to fill first; status 15 passes a name on to the next lookup or back to the caller. The child
// list holds a reference to each child, while the parent link holds none, so removal and
// replacement clear the links before they release the child.
MemberHandlerTable XmFormElemGetterTable;
MemberHandlerTable XmFormElemSetterTable;
MemberHandlerTable XmFormElemMethodTable;
MemberHandlerTable XmFormElemCodeGetterTable;
RestrictedMembers XmFormElemRestrictedMembers;

namespace {

// Points at a position that CallMethod's caller owns, so it is set only while a
// FormCallPositionScope lives. One pointer per thread keeps calls on different threads apart.
thread_local const JsSourcePos* tCallPosition = nullptr;

constexpr const char* kCycleMessage = "A form element cannot contain itself or its ancestor";

}  // namespace

const JsSourcePos& FormCallPosition() {
  static const JsSourcePos kNone;
  return tCallPosition != nullptr ? *tCallPosition : kNone;
}

FormCallPositionScope::FormCallPositionScope(const JsSourcePos& position) : outer_(tCallPosition) {
  tCallPosition = &position;
}

FormCallPositionScope::~FormCallPositionScope() { tCallPosition = outer_; }

void RegisterXmFormElemMembers() {
  RegisterXmFormElemProperties();
  RegisterXmFormElemAttrMethods();
  RegisterXmFormElemTreeMethods();
}

// Code getters run before the read guard exists, so this function holds no lock around them. A
// handler's 15 moves on to the next lookup; another status ends the search.
int XmFormElem::GetProperty(uint64_t atom, BmVariant* out) {
  if (NativeMemberHandler code_getter = XmFormElemCodeGetterTable.Find(atom)) {
    int status = code_getter(this, nullptr, nullptr, out);
    if (status != 15) return status;
  }
  FormReadGuard guard(this);
  if (NativeMemberHandler getter = XmFormElemGetterTable.Find(atom)) {
    int status = getter(this, nullptr, nullptr, out);
    if (status != 15) return status;
  }
  // A property name shadows a child of the same name.
  if (XmFormElem* child = ChildByAtom(atom)) return SetFormElemResult(out, child);
  return 15;
}

int XmFormElem::SetProperty(uint64_t atom, const BmVariant& value) {
  if (XmFormElemSetterTable.Find(atom) == nullptr) return 15;
  if (RefusedForCaller(XmFormElemRestrictedMembers, atom, nullptr)) return kStatusRestricted;
  FormWriteGuard guard(this);
  return SetByTable(XmFormElemSetterTable, this, atom, value);
}

int XmFormElem::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                           const JsSourcePos& position, BmVariant* result) {
  NativeMemberHandler method = XmFormElemMethodTable.Find(atom);
  if (method == nullptr) return 15;
  if (RefusedForCaller(XmFormElemRestrictedMembers, atom, env)) return kStatusRestricted;
  FormCallPositionScope scope(position);
  return method(this, args, env, result);
}

bool XmFormElem::HasMember(uint64_t atom, bool* is_method) {
  *is_method = XmFormElemMethodTable.Find(atom) != nullptr;
  if (*is_method) return true;
  if (XmFormElemGetterTable.Find(atom) != nullptr || XmFormElemSetterTable.Find(atom) != nullptr ||
      XmFormElemCodeGetterTable.Find(atom) != nullptr) {
    return true;
  }
  FormReadGuard guard(this);
  return ChildByAtom(atom) != nullptr;
}

bool XmFormElem::IsArray() { return true; }

int XmFormElem::GetSize(uint64_t* count) {
  FormReadGuard guard(this);
  *count = children.count;
  return 0;
}

// With three children, positions 0 to 2 each give a child and the next position; position 3
// returns 4 and leaves out and next alone.
int XmFormElem::GetNext(uint64_t position, BmVariant* out, uint64_t* next) {
  FormReadGuard guard(this);
  if (position >= children.count) return 4;
  *next = position + 1;
  return SetFormElemResult(out, children.data[position]);
}

bool XmFormElem::HasDirectAccess() { return true; }

int XmFormElem::GetElemByIndex(uint64_t index, BmVariant* out) {
  FormReadGuard guard(this);
  if (index >= children.count) return 4;
  out->SetObject(children.data[index]);
  return 0;
}

int XmFormElem::SetElemByIndex(uint64_t index, const BmVariant& value) {
  if (RestrictedCaller(nullptr)) return kStatusRestricted;
  BmObject* object = nullptr;
  if (int status = value.ToObjectOfClass("XmFormElem", &object)) return status;
  // The old parent's list gives up its reference during the move; this one keeps the element alive
  // until the new list takes it over.
  Ref<XmFormElem> element = Ref<XmFormElem>::Share(static_cast<XmFormElem*>(object));
  {
    FormReadGuard guard(this);
    if (index >= children.count) return 4;
    if (children.data[index] == element.get()) return 0;
    if (IsSelfOrAncestor(element.get())) return RaiseRefusedChange(kCycleMessage);
    // A child of this list moved to a later slot: the slots after it move
    // up by one once it has left.
    for (uint64_t i = 0; i < index && element->parent == this; ++i) {
      // With A, B, C and A set at 2, A is found at 0 and index becomes 1: once A has left, C
      // stands there and is the one replaced, giving B, A.
      if (children.data[i] == element.get()) --index;
    }
  }
  // Like AddChildElem: the element leaves its previous parent, so no two
  // lists hold it and its parent link names the list that does.
  element->DetachFromParent();
  FormWriteGuard guard(this);
  // Other threads can change the tree between the two guards, so the cycle and range checks are
  // repeated on its present state.
  if (IsSelfOrAncestor(element.get())) return RaiseRefusedChange(kCycleMessage);
  if (index >= children.count) return 4;
  XmFormElem* old = children.data[index];
  children.data[index] = element.Detach();  // the list's reference
  children.data[index]->parent = this;
  if (XmForm* form = GetForm(); form != nullptr && form->topElem == old) form->topElem = nullptr;
  old->parent = nullptr;
  old->Release();
  return 0;
}

// The caller holds the write guard and passes a position below the count. Release comes last
// because it may drop the final reference to the child.
void XmFormElem::RemoveChildAt(uint64_t position) {
  XmFormElem* child = children.data[position];
  children.Erase(position);
  if (XmForm* form = GetForm(); form != nullptr && form->topElem == child) form->topElem = nullptr;
  child->parent = nullptr;
  child->Release();
}

bool XmFormElem::IsSelfOrAncestor(const XmFormElem* element) const {
  for (const XmFormElem* up = this; up != nullptr; up = up->parent) {
    if (up == element) return true;
  }
  return false;
}

// The caller needs its own reference, since the list's may be the last. The parent is read before
// the lock is taken, so the search also tells whether the element is still listed there; if not,
// nothing changes.
void XmFormElem::DetachFromParent() {
  XmFormElem* old_parent = parent;
  if (old_parent == nullptr) return;
  FormWriteGuard guard(old_parent);
  for (uint64_t i = 0; i < old_parent->children.count; ++i) {
    if (old_parent->children.data[i] == this) {
      old_parent->RemoveChildAt(i);
      return;
    }
  }
}

bool XmFormElem::TypeIsFixed() {
  if (HasInstances()) return true;
  XmForm* form = GetForm();
  return form != nullptr && form->registered.load(std::memory_order_acquire);
}
