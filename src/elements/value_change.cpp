/*
 * Spreads a stored value change to the document's expressions, its change callback and the
 * element's update action.
 */
#include "elements/value_change.h"

#include "elements/elem_expr.h"
#include "elements/xm_doc_face.h"
#include "elements/xm_elem.h"

void NotifyValueChanged(XmElem* element, XmElem* excluded, bool run_action) {
  if (!element->ReadOnly) {
    if (XmDocFace* doc = element->FindDocument()) {
      // The callback runs only when the refresh returns true.
      if (doc->RefreshExprValues(excluded) && doc->OnChange != nullptr) doc->OnChange(doc);
    }
  }
  if (run_action) (void)RunUpdateAction(element);
}

void ClearHeldValue(XmElem* element, uint8_t* is_set) {
  if (!*is_set) return;
  *is_set = 0;
  // Flag and mark are set before notifying, so code run from there sees the cleared state.
  element->Modified = 1;
  NotifyValueChanged(element, element);
}
