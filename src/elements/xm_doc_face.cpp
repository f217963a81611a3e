/*
 * Lets a document refresh its expressions without re-entry and collects the large fields that its
 * next save deletes. AutoEval guards the refresh, and the destructor frees the entries still
 * queued.
 */
#include "elements/xm_doc_face.h"

#include <new>

XmDocFace::XmDocFace(XmFormElem* form_root) : XmElem(form_root, UncountedFormRoot{}) {}

XmDocFace::~XmDocFace() {
  for (uint64_t i = 0; i < DeletedLargeFields.count; ++i) delete DeletedLargeFields.data[i];
}

XmDocFace* XmDocFace::AsDoc() { return this; }

XmElem* XmDocFace::TopElem() const { return Children.count > 0 ? Children.data[0] : nullptr; }

bool XmDocFace::RefreshExprValues(XmElem* skip) {
  if (Separated || !AutoEval || !FormAutoUpdate()) return false;
  XmElem* top = TopElem();
  // An assignment made during the walk may ask for a refresh again; with the switch off that call
  // returns at once.
  AutoEval = 0;
  // A failing expression is logged by the evaluation itself; the change
  // that caused the refresh stands.
  if (top != nullptr) (void)UpdateElemExprValues(skip, top);
  AutoEval = 1;
  return true;
}

int XmDocFace::QueueLargeFieldDeletion(uint64_t id) {
  for (uint64_t i = 0; i < DeletedLargeFields.count; ++i) {
    if (DeletedLargeFields.data[i]->id == id) return 0;
  }
  auto* entry = new (std::nothrow) DeletedLargeField{id, 1};
  if (entry == nullptr) return 5;
  if (int status = DeletedLargeFields.Append(entry)) {
    // The list did not take the entry, so it is still owned here.
    delete entry;
    return status;
  }
  return 0;
}
