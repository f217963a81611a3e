// XmFormElem as a script object: the member tables, the lookup order around
// them and the form element as an array of its children.
#include "base/raise_error.h"
#include "form_member_rows.h"
#include "forms/form_definition_guard.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"

MemberHandlerTable XmFormElemGetterTable;
MemberHandlerTable XmFormElemSetterTable;
MemberHandlerTable XmFormElemMethodTable;
MemberHandlerTable XmFormElemCodeGetterTable;

namespace {

thread_local const JsSourcePos* tCallPosition = nullptr;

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
  FormWriteGuard guard(this);
  return SetByTable(XmFormElemSetterTable, this, atom, value);
}

int XmFormElem::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                           const JsSourcePos& position, BmVariant* result) {
  NativeMemberHandler method = XmFormElemMethodTable.Find(atom);
  if (method == nullptr) return 15;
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
  BmObject* object = nullptr;
  if (int status = value.ToObjectOfClass("XmFormElem", &object)) return status;
  auto* element = static_cast<XmFormElem*>(object);
  FormWriteGuard guard(this);
  if (index >= children.count) return 4;
  XmFormElem* old = children.data[index];
  if (old == element) return 0;
  element->AddRef();
  children.data[index] = element;
  element->parent = this;
  if (XmForm* form = GetForm(); form != nullptr && form->topElem == old) form->topElem = nullptr;
  old->parent = nullptr;
  old->Release();
  return 0;
}

void XmFormElem::RemoveChildAt(uint64_t position) {
  XmFormElem* child = children.data[position];
  children.Erase(position);
  if (XmForm* form = GetForm(); form != nullptr && form->topElem == child) form->topElem = nullptr;
  child->parent = nullptr;
  child->Release();
}
