// Object-type forms built in code: an XmForm whose top element names the
// type; the test adds the stored elements. Free of gtest, so that the
// benchmarks build their forms the same way.
#pragma once

#include "base/name_atom_table.h"
#include "base/ref.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"

class ObjectForm {
 public:
  explicit ObjectForm(const char* type_name) : form_(Ref<XmForm>::Adopt(XmForm::New())) {
    top_ = XmFormElem::New(kFormElemRecord, form_.get());
    top_->name = MemberNameTable().InternText(type_name);
    if (form_->AppendChild(top_) != 0) failed_ = true;
    form_->topElem = top_;
  }

  XmForm* form() const { return form_.get(); }
  // False when an element could not be added (memory ran out).
  bool ok() const { return !failed_; }
  XmFormElem* top() const { return top_; }

  XmFormElem* Add(int32_t type, const char* name, XmFormElem* parent = nullptr) {
    if (parent == nullptr) parent = top_;
    XmFormElem* f = XmFormElem::New(type, parent);
    f->name = MemberNameTable().InternText(name);
    if (parent->AppendChild(f) != 0) failed_ = true;
    return f;
  }
  XmFormElem* AddString(const char* name, uint64_t max_len) {
    XmFormElem* f = Add(kFormElemString, name);
    f->settings.str.maxLen = max_len;
    return f;
  }

 private:
  Ref<XmForm> form_;
  XmFormElem* top_ = nullptr;
  bool failed_ = false;
};
