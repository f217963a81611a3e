// XmVariant: an element that holds any script value (type code 5).
//
// No change notification, no UPDATE-ACTION and no comparison with the old
// value: an assignment only marks the element modified. A held object
// carries one reference of the element. No value text is written to XML.
#pragma once

#include "elements/xm_elem.h"

class XmVariant : public XmElem {
 public:
  BmVariant Value;  // undefined: no value

  XmVariant(XmFormElem* form_elem, XmElem* parent);

  // A copy; an object is handed out borrowed.
  [[nodiscard]] int GetValue(BmVariant* out) override;
  // With R-VALUE an object is replaced by its own value before it is stored.
  [[nodiscard]] int SetValue(const BmVariant& value) override;
  // "Object": the held object with a reference ("Value is not an object"
  // without one); "OptObject": the same, or undefined.
  [[nodiscard]] int GetProperty(uint64_t atom, BmVariant* out) override;
  // A null value counts as a value.
  bool HasValue() override;

 protected:
  ~XmVariant() override;
};
