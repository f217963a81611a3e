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
#include "util/bm_url.h"

class XmStorageProviderFace;

// A large field that the next save deletes.
struct DeletedLargeField {
  uint64_t id = 0;
  uint8_t flag = 1;  // 1: delete
};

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
  // Large fields released since the last save (owned entries).
  TArray<DeletedLargeField*> DeletedLargeFields;
  // String values escape CR and LF as character references.
  uint8_t WriteMaskLineBreaks = 1;
  BmUrl Url;
  // The XML writer keeps empty elements (WriteAllNodes).
  uint8_t WriteAllNodes = 0;
  // HasWriteAccess is its negation; the XML writer marks the top element
  // READ-ONLY="1" from it when asked to.
  uint8_t NoWriteAccess = 0;

  explicit XmDocFace(XmFormElem* form_root);

  XmDocFace* AsDoc() override;
  // The top element (the first child), or null.
  XmElem* TopElem() const;

  // The document has no form or its form has AUTO-UPDATE.
  virtual bool FormAutoUpdate() = 0;
  // Walks the tree from start, evaluating each element's EXPR (and EXPR-INIT
  // for elements without a value); skip is not evaluated.
  [[nodiscard]] virtual int UpdateElemExprValues(XmElem* skip, XmElem* start) = 0;
  // Stores the value read from stream through the provider as the large
  // field of the element at path (relative to the top element), replacing
  // current_id (0: none); *new_id gets the field's id.
  [[nodiscard]] virtual int StoreLargeField(XmStorageProviderFace* provider, const BmStr& path,
                                            uint64_t current_id, TFile* stream,
                                            const BmStr& content_type, uint64_t* new_id) = 0;
  // Deletes a stored large field through the provider.
  [[nodiscard]] virtual int DeleteLargeField(XmStorageProviderFace* provider, uint64_t id) = 0;

  // Appends id to DeletedLargeFields unless it is there; 0 or 5.
  [[nodiscard]] int QueueLargeFieldDeletion(uint64_t id);

  // The refresh after a change: when evaluation is on, the document is not
  // separated and its form updates automatically, runs UpdateElemExprValues
  // over the top element (skipping skip) with evaluation off. Answers
  // whether it ran.
  bool RefreshExprValues(XmElem* skip);

 protected:
  ~XmDocFace() override;
};
