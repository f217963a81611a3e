#include "documents/large_field_binding.h"

#include "base/bm_block.h"
#include "base/ref.h"
#include "base/thread_error.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "documents/xm_storage_provider.h"
#include "elements/xm_elem.h"
#include "elements/xm_string.h"
#include "forms/xm_form_elem.h"

namespace {

// Any string element that carries the id names it, as ReplaceLargeFieldId
// finds it: the stored tree is read as written.
bool TreeRefersToLargeField(XmElem* element, uint64_t id) {
  if (element->TypeCode() == kFormElemString &&
      static_cast<XmString*>(element)->LargeFieldId == id) {
    return true;
  }
  for (uint64_t i = 0; i < element->Children.count; ++i) {
    if (TreeRefersToLargeField(element->Children.data[i], id)) return true;
  }
  return false;
}

// Whether the document as stored (not as some session holds it open)
// names the field, read by the provider that keeps the field; a document
// not stored yet names none.
int StoredDocRefersToLargeField(const BmUrl& doc_url, XmStorageProvider* provider, uint64_t id,
                                bool* refers) {
  *refers = false;
  Ref<XmDoc> stored = Ref<XmDoc>::Adopt(XmDoc::New());
  if (!stored) return 5;
  stored->Url = doc_url;
  stored->Separated = 1;
  DocLoadOptions options;
  options.Separated = 1;
  options.NoExpressions = 1;
  options.MissingAsNotFound = 1;
  const int status = provider->LoadDoc(stored.get(), options);
  if (status == 4 || status == 20) {
    ClearThreadError();
    return 0;
  }
  if (status != 0) return status;
  if (XmElem* top = stored->TopElem()) *refers = TreeRefersToLargeField(top, id);
  return 0;
}

// A put may claim an id only while no stored field has it.
bool LargeFieldIdIsFree(const BmUrl& doc_url, XmStorageProvider* provider, uint64_t id) {
  BmBlock probe;
  const int status = provider->LoadLargeField(doc_url, id, BmStr(), 0, &probe);
  ClearThreadError();
  return status == 4;
}

}  // namespace

int CheckLargeFieldBinding(const BmUrl& doc_url, XmStorageProvider* provider, uint64_t id,
                           LargeFieldUse use) {
  if (use == LargeFieldUse::kPut && id == 0) return 0;
  bool refers = false;
  if (id != 0) {
    if (int status = StoredDocRefersToLargeField(doc_url, provider, id, &refers)) return status;
  }
  if (refers) return 0;
  if (use == LargeFieldUse::kPut && LargeFieldIdIsFree(doc_url, provider, id)) return 0;
  return 4;
}
