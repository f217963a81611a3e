// Object-type forms built in code: an XmForm whose top element names the
// type; the test adds the stored elements.
#pragma once

#include <gtest/gtest.h>

#include "base/name_atom_table.h"
#include "base/ref.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"

// Builds an object-type form in memory: the constructor makes the form and a record element named
// after the type, and Add hangs further elements below it. The form is held by a Ref while the
// element pointers handed out are plain, so use them only while the ObjectForm lives.
class ObjectForm {
 public:
  explicit ObjectForm(const char* type_name) : form_(Ref<XmForm>::Adopt(XmForm::New())) {
    top_ = XmFormElem::New(kFormElemRecord, form_.get());
    top_->name = MemberNameTable().InternText(type_name);
    EXPECT_EQ(form_->AppendChild(top_), 0);
    form_->topElem = top_;
  }

  XmForm* form() const { return form_.get(); }
  XmFormElem* top() const { return top_; }

  XmFormElem* Add(int32_t type, const char* name, XmFormElem* parent = nullptr) {
    // Without a parent the element goes directly under the type's record, where the storages look
    // for columns.
    if (parent == nullptr) parent = top_;
    XmFormElem* f = XmFormElem::New(type, parent);
    f->name = MemberNameTable().InternText(name);
    EXPECT_EQ(parent->AppendChild(f), 0);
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
};
