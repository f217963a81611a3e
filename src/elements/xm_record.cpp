#include "elements/xm_record.h"

#include "base/raise_error.h"

XmRecord::XmRecord(XmFormElem* form_elem, XmElem* parent) : XmElem(form_elem, parent) {}

int XmRecord::SetValue(const BmVariant& /*value*/) {
  return RaiseError("Unable to assign value to a record");
}

int XmRecord::SetValueFromText(const BmStr& /*text*/) { return 0; }
