#include "elements/elem_form_attrs.h"

#include <mutex>
#include <shared_mutex>

#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"

bool ReadFormAttr(XmFormElem* form_elem, uint64_t atom, BmStr* out) {
  std::shared_lock<std::shared_mutex> guard(FormDefinitionLock(form_elem));
  for (const FormAttr* attr : form_elem->dynAttrs) {
    if (attr->name == atom) {
      *out = attr->value;
      return true;
    }
  }
  return false;
}

bool WriteFormAttr(XmFormElem* form_elem, uint64_t atom, const BmStr& text) {
  std::unique_lock<std::shared_mutex> guard(FormDefinitionLock(form_elem));
  for (FormAttr* attr : form_elem->dynAttrs) {
    if (attr->name == atom) {
      attr->value = text;
      return true;
    }
  }
  return false;
}
