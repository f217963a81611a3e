/*
 * Keeps the element tree together: the counting on form elements, the ownership of children, the
 * read-only flags and the defaults that value classes override. Flags pass down through Children,
 * while FindDocument climbs through Parent. Text input by default becomes a string variant for
 * SetValue, and GetValueText goes the other way through GetValue.
 */
#include "elements/xm_elem.h"

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "elements/element_settings.h"
#include "forms/xm_form_elem.h"

XmElem::XmElem(XmFormElem* form_elem, XmElem* parent, int32_t class_type)
    : FormElem(form_elem), Parent(parent), ElemType(static_cast<uint8_t>(class_type)) {
  form_elem->AddInstance();
}

// No AddInstance here; CountsFormElem 0 makes the destructor skip the matching ReleaseInstance.
XmElem::XmElem(XmFormElem* form_root, UncountedFormRoot)
    : FormElem(form_root), Parent(nullptr), CountsFormElem(0), ElemType(kFormElemForm) {}

XmElem::~XmElem() {
  for (uint64_t i = 0; i < Children.count; ++i) {
    XmElem* child = Children.data[i];
    child->Parent = nullptr;
    child->Release();
  }
  XmFormElem* form_elem = FormElem;
  // Read before ReleaseInstance, which may end the form element's life. A dynamic one also has the
  // reference held by this element, given up last.
  const bool dynamic = form_elem->dynamic;
  if (CountsFormElem) form_elem->ReleaseInstance();
  if (dynamic) form_elem->Release();
}

BmStr XmElem::GetClassName() const { return BmStr::FromText("XmElem"); }

bool XmElem::HasValue() { return false; }

void XmElem::WriteValueText(TFile* /*stream*/, const XmlWriteOptions& /*options*/) {}

int XmElem::SetValueFromText(const BmStr& text) {
  BmVariant value;
  value.SetString(text);
  return SetValue(value);
}

XmDocFace* XmElem::AsDoc() { return nullptr; }

int XmElem::CheckWritable() {
  if (!ReadOnly) return 0;
  // Logged before the switch is tested, so a tolerated attempt leaves a trace too; the 0 then lets
  // the caller go on with its change.
  BmStr line = StrConcatText("ERROR: Element is read-only: ", Name());
  WriteLogLine("", line.Text(), 255);
  if (IgnoreReadOnlyErrors) return 0;
  return RaiseError("Element is read-only");
}

void XmElem::SetReadOnly(bool flag) {
  if (!flag && ReadOnlyLock) return;
  ReadOnly = flag ? 1 : 0;
  for (uint64_t i = 0; i < Children.count; ++i) Children.data[i]->SetReadOnly(flag);
}

void XmElem::LockReadOnly() {
  ReadOnly = 1;
  ReadOnlyLock = 1;
  for (uint64_t i = 0; i < Children.count; ++i) Children.data[i]->LockReadOnly();
}

void XmElem::GetValueText(BmStr* out) {
  BmVariant value;
  if (GetValue(&value) != 0) {
    // The failure is not reported; out is emptied so that its old text is not taken for the value.
    out->Free();
    return;
  }
  *out = value.ToStr();
}

XmDocFace* XmElem::FindDocument() {
  for (XmElem* e = this; e != nullptr; e = e->Parent) {
    if (e->TypeCode() != 9) continue;
    if (XmDocFace* doc = e->AsDoc()) return doc;
  }
  return nullptr;
}

const BmStr* XmElem::NotNullDefault() const {
  const bool applies = FormElem->notNull && FormElem->defaultValue.length > 0;
  // Points into the form element, so the caller must not free it or keep it longer than the form
  // element lives.
  return applies ? &FormElem->defaultValue : nullptr;
}

uint64_t XmElem::NameAtom() const { return FormElem->name; }

BmStr XmElem::Name() const { return MemberNameTable().GetName(FormElem->name); }

int XmElem::AppendChild(XmElem* child) {
  if (int status = Children.Append(child)) {
    // The reference is given up on failure too, so the caller must not use child after a non-zero
    // answer unless it holds another.
    child->Release();
    return status;
  }
  return 0;
}

XmElem* XmElem::FindChildByName(uint64_t atom) const {
  for (uint64_t i = 0; i < Children.count; ++i) {
    if (Children.data[i]->NameAtom() == atom) return Children.data[i];
  }
  return nullptr;
}
