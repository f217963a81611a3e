#include "documents/large_field_binding.h"

#include <vector>

#include "base/bm_block.h"
#include "base/number_text.h"
#include "base/raise_error.h"
#include "base/ref.h"
#include "base/thread_error.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "documents/xm_storage_provider.h"
#include "elements/xm_elem.h"
#include "elements/xm_string.h"
#include "forms/xm_form_elem.h"

namespace {

// Every id the subtree names, as the XML reader took them from
// EXT-OBJECT-ID and INLINE-EXT-OBJECT-ID: any string element may carry one.
void CollectLargeFieldIds(XmElem* element, std::vector<uint64_t>* ids) {
  if (element->TypeCode() == kFormElemString) {
    const uint64_t id = static_cast<XmString*>(element)->LargeFieldId;
    if (id != 0) ids->push_back(id);
  }
  for (uint64_t i = 0; i < element->Children.count; ++i) {
    CollectLargeFieldIds(element->Children.data[i], ids);
  }
}

// The ids the document as stored (not as some session holds it open)
// names, read once by the provider that keeps its fields; a document not
// stored yet names none.
class StoredDocIds {
 public:
  StoredDocIds(const BmUrl& url, XmStorageProvider* provider) : url_(url), provider_(provider) {}

  int Names(uint64_t id, bool* names) {
    if (!loaded_) {
      if (int status = Load()) return status;
      loaded_ = true;
    }
    *names = false;
    for (uint64_t named : ids_) {
      if (named == id) *names = true;
    }
    return 0;
  }

 private:
  int Load() {
    Ref<XmDoc> stored = Ref<XmDoc>::Adopt(XmDoc::New());
    if (!stored) return 5;
    stored->Url = url_;
    stored->Separated = 1;
    DocLoadOptions options;
    options.Separated = 1;
    options.NoExpressions = 1;
    options.MissingAsNotFound = 1;
    const int status = provider_->LoadDoc(stored.get(), options);
    if (status == 4 || status == 20) {
      ClearThreadError();
      return 0;
    }
    if (status != 0) return status;
    if (XmElem* top = stored->TopElem()) CollectLargeFieldIds(top, &ids_);
    return 0;
  }

  const BmUrl& url_;
  XmStorageProvider* provider_;
  bool loaded_ = false;
  std::vector<uint64_t> ids_;
};

// Whether no stored field has the id, asked of a provider that records no
// owners: a load that answers 4.
bool LargeFieldIdIsFree(const BmUrl& doc_url, XmStorageProvider* provider, uint64_t id) {
  BmBlock probe;
  const int status = provider->LoadLargeField(doc_url, id, BmStr(), 0, &probe);
  ClearThreadError();
  return status == 4;
}

// A field stored before owners were recorded is the document's when its
// stored copy names it; the claim makes that lasting where it can.
int BindUnrecorded(const BmUrl& doc_url, XmStorageProvider* provider, uint64_t id,
                   StoredDocIds* stored, bool* bound) {
  if (int status = stored->Names(id, bound)) return status;
  if (*bound && provider->ClaimLargeField(doc_url, id) != 0) {
    ClearThreadError();  // unrecorded still: the stored document decides again next time
  }
  return 0;
}

}  // namespace

int CheckLargeFieldBinding(const BmUrl& doc_url, XmStorageProvider* provider, uint64_t id,
                           LargeFieldUse use) {
  const bool put = use == LargeFieldUse::kPut;
  if (id == 0) return put ? 0 : 4;
  LargeFieldOwner owner = LargeFieldOwner::kNotKept;
  if (int status = provider->GetLargeFieldOwner(doc_url, id, &owner)) return status;
  if (owner == LargeFieldOwner::kThisDoc) return 0;
  if (owner == LargeFieldOwner::kOtherDoc) return 4;
  // Otherwise the stored document decides: a field it names without an
  // owner record, or a lost one (the provider looks only at the
  // document's own), may be used through it.
  StoredDocIds stored(doc_url, provider);
  bool bound = false;
  if (int status = owner == LargeFieldOwner::kUnrecorded
                       ? BindUnrecorded(doc_url, provider, id, &stored, &bound)
                       : stored.Names(id, &bound)) {
    return status;
  }
  if (bound) return 0;
  if (put && owner == LargeFieldOwner::kNotKept && LargeFieldIdIsFree(doc_url, provider, id)) {
    return 0;
  }
  return 4;
}

int CheckDocOwnsLargeFields(XmDoc* doc, XmStorageProvider* provider, bool missing_allowed,
                            uint64_t* refused) {
  XmElem* top = doc->TopElem();
  if (top == nullptr) return 0;
  std::vector<uint64_t> ids;
  CollectLargeFieldIds(top, &ids);
  StoredDocIds stored(doc->Url, provider);
  for (uint64_t id : ids) {
    LargeFieldOwner owner = LargeFieldOwner::kNotKept;
    if (int status = provider->GetLargeFieldOwner(doc->Url, id, &owner)) return status;
    bool bound = owner == LargeFieldOwner::kThisDoc || owner == LargeFieldOwner::kNotKept ||
                 (owner == LargeFieldOwner::kMissing && missing_allowed);
    if (owner == LargeFieldOwner::kUnrecorded) {
      if (int status = BindUnrecorded(doc->Url, provider, id, &stored, &bound)) return status;
    } else if (owner == LargeFieldOwner::kMissing && !bound) {
      if (int status = stored.Names(id, &bound)) return status;
    }
    if (!bound) {
      if (refused != nullptr) *refused = id;
      return 4;
    }
  }
  return 0;
}

void ClaimLargeFieldsOfTree(const BmUrl& doc_url, XmStorageProvider* provider, XmElem* element) {
  std::vector<uint64_t> ids;
  CollectLargeFieldIds(element, &ids);
  for (uint64_t id : ids) {
    if (provider->ClaimLargeField(doc_url, id) != 0) ClearThreadError();
  }
}

int RaiseForeignLargeField(uint64_t id) {
  const BmStr message = StrConcatText("Large field 0x", FormatHex64(id));
  return RaiseError(StrConcat(message, BmStr::FromText(" does not belong to this document")));
}
