/*
 * Looks up and changes the named attributes in a form element's dynAttrs list. Each public
 * function takes the form's definition lock for its whole run, shared for reading and exclusive
 * for changes, and searches from the front, so the first of several equal names counts.
 */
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

namespace {

// Callers hold the definition lock.
int AppendLocked(XmFormElem* form_elem, uint64_t atom, const BmStr& text) {
  // Takes no lock itself: std::shared_mutex is not recursive, so PutFormAttr, which already holds
  // it, could not go through AppendFormAttr.
  FormAttr* attr = nullptr;
  if (int status = form_elem->dynAttrs.AppendNew(&attr)) return status;
  attr->name = atom;
  attr->value = text;
  return 0;
}

}  // namespace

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

int AppendFormAttr(XmFormElem* form_elem, uint64_t atom, const BmStr& text) {
  std::unique_lock<std::shared_mutex> guard(FormDefinitionLock(form_elem));
  return AppendLocked(form_elem, atom, text);
}

int PutFormAttr(XmFormElem* form_elem, uint64_t atom, const BmStr& text) {
  std::unique_lock<std::shared_mutex> guard(FormDefinitionLock(form_elem));
  // Search and append share one exclusive hold, so two threads putting the same new name cannot
  // both append it.
  for (FormAttr* attr : form_elem->dynAttrs) {
    if (attr->name == atom) {
      attr->value = text;
      return 0;
    }
  }
  return AppendLocked(form_elem, atom, text);
}

bool RemoveFormAttr(XmFormElem* form_elem, uint64_t atom) {
  std::unique_lock<std::shared_mutex> guard(FormDefinitionLock(form_elem));
  for (uint64_t i = 0; i < form_elem->dynAttrs.Count(); ++i) {
    if (form_elem->dynAttrs[i]->name == atom) {
      // Only the first match goes; a later attribute of the same name then becomes the one that
      // reads find.
      form_elem->dynAttrs.RemoveAt(i);
      return true;
    }
  }
  return false;
}
