// Shared pieces of the form and form element member files: the handler's
// form element, a form element result with its reference, text and bool
// results, a flag argument, and the call position of the running method.
#pragma once

#include <utility>

#include "base/js_source_pos.h"
#include "forms/member_rows.h"
#include "forms/xm_form_elem.h"

inline XmFormElem* AsFormElem(BmObject* object) { return static_cast<XmFormElem*>(object); }

// The form element as the result, with one reference for the receiver.
inline int SetFormElemResult(BmVariant* out, XmFormElem* element) {
  element->AddRef();
  out->SetObject(element);
  return 0;
}

// 3 with message as the current error: a change the definition refuses.
inline int RaiseRefusedChange(const char* message) { return RaiseStatusError(3, message); }

inline int SetUndefinedResult(BmVariant* out) {
  out->SetUndefined();
  return 0;
}

inline int SetTextResult(BmVariant* out, BmStr text) {
  out->SetString(std::move(text));
  return 0;
}

inline int SetBoolResult(BmVariant* out, bool value) {
  out->SetBool(value);
  return 0;
}

// A flag setter's argument into field; the field keeps its value when the
// argument does not convert.
inline int ReadFlagArgument(VariantArray* args, bool* field) {
  bool value = false;
  if (int status = args->data[0]->ToBool(&value)) return status;
  *field = value;
  return 0;
}

// The position of the script call that runs a form element method (empty
// outside a script call); XmFormElem::CallMethod and XmForm::CallMethod set
// it around the handler.
const JsSourcePos& FormCallPosition();
class FormCallPositionScope {
 public:
  explicit FormCallPositionScope(const JsSourcePos& position);
  ~FormCallPositionScope();
  FormCallPositionScope(const FormCallPositionScope&) = delete;
  FormCallPositionScope& operator=(const FormCallPositionScope&) = delete;

 private:
  const JsSourcePos* outer_;
};

// The registrations of the member files; RegisterXmFormElemMembers calls
// them.
void RegisterXmFormElemProperties();
void RegisterXmFormElemAttrMethods();
void RegisterXmFormElemTreeMethods();
