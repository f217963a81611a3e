/*
 * Handles what a form root holds: its destructor deletes the share entries and the combo tree, but
 * only gives back one reference for each used form. AddUsedForm flattens nested use into one list,
 * and FindSampleElem searches that list in order, so the form reached first wins when a path
 * matches in several.
 */
#include "forms/xm_form.h"

#include <new>
#include <utility>

#include "forms/form_registry.h"
#include "forms/form_settings.h"

XmForm::XmForm() : XmFormElem(kFormElemForm, nullptr), storageType(DefaultStorageType) {
  is_form_ = true;
}

XmForm::~XmForm() {
  for (FormShareEntry* entry : shares) delete entry;
  delete comboForm;
  for (XmForm* used : usedForms) used->Release();
}

FormShareEntry::~FormShareEntry() {
  if (form != nullptr) form->Release();
}

FormLink& FormLink::operator=(XmForm* form) {
  // Taking the new reference before Reset keeps the form alive when the link is assigned the form
  // it already holds.
  if (form != nullptr) form->AddRef();
  Reset();
  form_ = form;
  return *this;
}

void FormLink::Reset() {
  if (XmForm* old = std::exchange(form_, nullptr)) old->Release();
}

XmForm* XmForm::New() { return new (std::nothrow) XmForm(); }

BmStr XmForm::GetClassName() const {
  return BmStr::FromText(uiTemplate ? "UiTemplate" : "XmFormElem");
}

int XmForm::AddShareEntry(FormShareEntry** out) {
  auto* entry = new (std::nothrow) FormShareEntry();
  if (entry == nullptr) return 5;
  if (int status = shares.Append(entry)) {
    delete entry;
    return status;
  }
  *out = entry;
  return 0;
}

int XmForm::AddUsedForm(XmForm* form) {
  if (form == this) return 0;  // a USE cycle leads back here
  for (XmForm* used : usedForms) {
    if (used == form) return 0;
  }
  // Listing the form before walking its own used forms lets the duplicate check end cycles. The
  // reference follows a successful append, matching the destructor's single Release per entry; a
  // failure deeper down leaves earlier entries listed.
  if (int status = usedForms.Append(form)) return status;
  form->AddRef();
  // A form being loaded may still gain used forms; walk by index.
  for (uint64_t i = 0; i < form->usedForms.count; ++i) {
    if (int status = AddUsedForm(form->usedForms[i])) return status;
  }
  return 0;
}

XmFormElem* XmForm::FindSampleElem(std::string_view path) {
  // The result is borrowed: no reference is added for the caller.
  if (XmFormElem* found = FindFormElemByPath(this, path)) return found;
  for (XmForm* used : usedForms) {
    if (XmFormElem* found = FindFormElemByPath(used, path)) return found;
  }
  for (XmForm* shared : CurrentFormRegistry().sharedSampleForms) {
    if (XmFormElem* found = FindFormElemByPath(shared, path)) return found;
  }
  return nullptr;
}

std::shared_mutex& FormDefinitionLock(XmFormElem* element) {
  static std::shared_mutex loose;
  XmForm* form = element != nullptr ? element->GetForm() : nullptr;
  return form != nullptr ? form->definitionLock : loose;
}
