#include "forms/xm_form.h"

#include <new>

#include "forms/form_settings.h"

XmForm::XmForm() : XmFormElem(kFormElemForm, nullptr), storageType(DefaultStorageType) {
  is_form_ = true;
}

XmForm::~XmForm() {
  for (FormShareEntry* entry : shares) delete entry;
}

XmForm* XmForm::New() { return new (std::nothrow) XmForm(); }

BmStr XmForm::GetClassName() const { return BmStr::FromText("XmForm"); }
