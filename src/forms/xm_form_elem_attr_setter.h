// XmFormElemAttrSetter: the object that the form element method Attr
// returns. Its value is the text of the element's first extra attribute of
// that name ("" when there is none); assigning a text sets or appends the
// attribute, assigning the empty text removes it. It holds a name, not a
// pair, so it always sees the element's current list; it holds one
// reference on the element. Reads and writes take the form's definition
// lock. A setter made for a restricted caller, or assigned by one, writes
// nothing (21): it would change the shared definition.
#pragma once

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "base/ref.h"
#include "forms/xm_form_elem.h"

class XmFormElemAttrSetter : public BmObject {
 public:
  XmFormElemAttrSetter(XmFormElem* element, BmStr name, bool restricted);

  [[nodiscard]] int GetValue(BmVariant* out) override;
  [[nodiscard]] int SetValue(const BmVariant& value) override;

 private:
  Ref<XmFormElem> element_;
  BmStr name_;
  bool restricted_;
};
