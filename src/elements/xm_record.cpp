/*
 * Gives an element that only holds children its type, and makes value assignment fail while text
 * input is silently accepted.
 */
#include "elements/xm_record.h"

#include "base/raise_error.h"
#include "forms/xm_form_elem.h"

XmRecord::XmRecord(XmFormElem* form_elem, XmElem* parent)
    : XmElem(form_elem, parent,
             form_elem->type == kFormElemForm ? kFormElemForm : kFormElemRecord) {}

int XmRecord::SetValue(const BmVariant& /*value*/) {
  return RaiseError("Unable to assign value to a record");
}

int XmRecord::SetValueFromText(const BmStr& /*text*/) { return 0; }
