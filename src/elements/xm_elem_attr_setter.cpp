/*
 * Reads and writes one form attribute through a script value, by way of the attribute helpers; the
 * form element is fetched from the element on each call instead of being kept.
 */
#include "elements/xm_elem_attr_setter.h"

#include "elements/elem_form_attrs.h"

XmElemAttrSetter::XmElemAttrSetter(XmElem* element, uint64_t name, int32_t kind)
    : element_(Ref<XmElem>::Share(element)), name_(name), kind_(kind) {}

int XmElemAttrSetter::GetValue(BmVariant* out) {
  BmStr text;
  const bool found = ReadFormAttr(element_->FormElem, name_, &text);
  if (kind_ == kBool) {
    // Just the one-character text "1" is true, so "0", "true" and "11" all read as false without
    // an error.
    out->SetBool(found && text.length == 1 && text.Text()[0] == '1');
  } else {
    out->SetString(found ? std::move(text) : BmStr::FromText(""));
  }
  return 0;
}

int XmElemAttrSetter::SetValue(const BmVariant& value) {
  XmFormElem* form_elem = element_->FormElem;
  if (kind_ == kBool) {
    bool flag = false;
    if (int status = value.ToBool(&flag)) return status;
    if (!flag) {
      RemoveFormAttr(form_elem, name_);
      return 0;
    }
    return PutFormAttr(form_elem, name_, BmStr::FromText("1"));
  }
  const BmStr text = value.ToStr();
  if (text.length == 0) {
    RemoveFormAttr(form_elem, name_);
    return 0;
  }
  return PutFormAttr(form_elem, name_, text);
}
