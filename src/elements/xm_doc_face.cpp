#include "elements/xm_doc_face.h"

XmDocFace::XmDocFace(XmFormElem* form_root) : XmElem(form_root, nullptr) {}

XmDocFace* XmDocFace::AsDoc() { return this; }

XmElem* XmDocFace::TopElem() const { return Children.count > 0 ? Children.data[0] : nullptr; }

bool XmDocFace::RefreshExprValues(XmElem* skip) {
  if (Separated || !AutoEval || !FormAutoUpdate()) return false;
  XmElem* top = TopElem();
  AutoEval = 0;
  // A failing expression is logged by the evaluation itself; the change
  // that caused the refresh stands.
  if (top != nullptr) (void)UpdateElemExprValues(skip, top);
  AutoEval = 1;
  return true;
}
