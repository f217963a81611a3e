// The string elements whose values a document keeps as large fields.
#pragma once

#include "elements/xm_elem.h"
#include "elements/xm_string.h"
#include "forms/xm_form_elem.h"

// The element as a LARGE or EXT-DATA string, else null.
inline XmString* AsLargeString(XmElem* element) {
  if (element->TypeCode() != kFormElemString) return nullptr;
  const auto& settings = element->FormElem->settings.str;
  return settings.large || settings.extData ? static_cast<XmString*>(element) : nullptr;
}
