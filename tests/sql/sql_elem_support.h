// Record forms built in code, and compiled form expressions.
#pragma once

#include <gtest/gtest.h>

#include "base/name_atom_table.h"
#include "base/ref.h"
#include "elements/elem_factory.h"
#include "elements/xm_elem.h"
#include "forms/form_expr.h"
#include "forms/xm_form_elem.h"

// A record form "rec" whose children the test adds; the form owns them.
class RecordForm {
 public:
  RecordForm() : top_(XmFormElem::New(6, nullptr)) {
    top_->name = MemberNameTable().InternText("rec");
  }
  ~RecordForm() { top_->Release(); }
  RecordForm(const RecordForm&) = delete;
  RecordForm& operator=(const RecordForm&) = delete;

  XmFormElem* top() const { return top_; }
  XmFormElem* Add(int32_t type, const char* name, XmFormElem* parent = nullptr,
                  bool multiple = false) {
    if (parent == nullptr) parent = top_;
    XmFormElem* f = XmFormElem::New(type, parent);
    f->name = MemberNameTable().InternText(name);
    if (multiple) f->multiplicity = 2;
    EXPECT_EQ(parent->AppendChild(f), 0);
    return f;
  }
  // A new record element of the form, with one instance of each single
  // child.
  Ref<XmElem> NewRecord() const { return Ref<XmElem>::Adopt(Instantiate(top_, nullptr, 0)); }

 private:
  XmFormElem* top_;
};

inline FormExprRef CompileExpr(const char* text) {
  FormExprRef expr;
  EXPECT_EQ(CompileFormExpr(BmStr::FromText(text), JsSourcePos(), &expr), 0) << text;
  return expr;
}
