// XmDocFace: what element code asks of the document that owns an element
// tree.
//
// The document (XmDoc, documents folder) derives from this face, so it is
// itself an element: its form element is the form root (type code 9) and
// its only child is the top element. Element code finds it with
// XmElem::FindDocument and reaches it only through this face; the documents
// folder fills the switches and implements the operations. Tests use a
// fake.
#pragma once

#include <cstdint>

#include "base/t_array.h"
#include "elements/xm_elem.h"

class XmDocFace : public XmElem {
 public:
  // Called after an element's value changed or an item was added.
  using ChangeCallback = void (*)(XmDocFace* doc);

  // On while expression updates may run; element code turns it off around
  // assignments, loads and refreshes and restores it.
  uint8_t AutoEval = 1;
  // A separated document never evaluates automatically.
  uint8_t Separated = 0;
  ChangeCallback OnChange = nullptr;
  // The elements whose UPDATE-ACTION is running (not counted), so that an
  // action is not entered again for the same element.
  TArray<XmElem*> RunningUpdateActions;

  explicit XmDocFace(XmFormElem* form_root);

  XmDocFace* AsDoc() override;
  // The top element (the first child), or null.
  XmElem* TopElem() const;

  // The document has no form or its form has AUTO-UPDATE.
  virtual bool FormAutoUpdate() = 0;
  // Walks the tree from start, evaluating each element's EXPR (and EXPR-INIT
  // for elements without a value); skip is not evaluated.
  [[nodiscard]] virtual int UpdateElemExprValues(XmElem* skip, XmElem* start) = 0;

  // The refresh after a change: when evaluation is on, the document is not
  // separated and its form updates automatically, runs UpdateElemExprValues
  // over the top element (skipping skip) with evaluation off. Answers
  // whether it ran.
  bool RefreshExprValues(XmElem* skip);
};
