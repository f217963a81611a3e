// XmRecord: an element with children only (type code 6, and 9 for an
// instance of a form root that is not a document).
#pragma once

#include "elements/xm_elem.h"

class XmRecord : public XmElem {
 public:
  XmRecord(XmFormElem* form_elem, XmElem* parent);

  // Raises "Unable to assign value to a record".
  [[nodiscard]] int SetValue(const BmVariant& value) override;
  // Ignores the text (a DEFAULT on a record does nothing) and answers 0.
  [[nodiscard]] int SetValueFromText(const BmStr& text) override;
};
