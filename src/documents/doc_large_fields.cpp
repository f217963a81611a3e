// Large fields of a document's string values and the last-saved snapshot.
#include "base/bm_block.h"
#include "base/runtime_hooks.h"
#include "base/t_read_buf_file.h"
#include "base/thread_error.h"
#include "documents/doc_load_options.h"
#include "documents/document_hooks.h"
#include "documents/large_string.h"
#include "documents/save_hooks.h"
#include "documents/storage_services.h"
#include "documents/xm_doc.h"
#include "documents/xm_storage_provider.h"
#include "elements/elem_factory.h"
#include "elements/elem_tree_ops.h"
#include "elements/xm_string.h"
#include "forms/xm_form.h"

namespace {

// Snapshots leave out the values kept as large fields.
AssignElemOptions SnapshotOptions() {
  AssignElemOptions options;
  options.SkipExtData = 1;
  return options;
}

// Client mode chooses which of the form's two settings decides; separated documents and those
// without a form keep no snapshot.
bool SnapshotWanted(const XmDoc* doc) {
  if (doc->IsSeparated() || doc->Form == nullptr) return false;
  return LdsClientMode() ? doc->Form->useClientLastSavedData : doc->Form->useLastSavedData;
}

// The provider element code hands over is one of the storage layer's, or
// none: then the provider of the document's URL serves.
XmStorageProvider* ProviderOf(XmStorageProviderFace* face, const BmUrl& url) {
  // The cast yields null for a null face too, so one test covers both cases. The fallback may also
  // find no provider, which the callers answer with 3.
  if (auto* provider = dynamic_cast<XmStorageProvider*>(face)) return provider;
  return GetDocStorageProvider(url);
}

}  // namespace

// Neither fetches values nor touches LargeValueChanged, unlike FlushLargeFields, so what is
// written depends on the state each string is in. A failure ends the walk, and fields stored
// before it stay stored.
int XmDoc::FlushChangedLargeFields(XmStorageProvider* provider, XmElem* element) {
  if (XmString* string = AsLargeString(element)) {
    if (int status = string->FlushLargeValue(this, provider)) return status;
  }
  for (uint64_t i = 0; i < element->Children.count; ++i) {
    if (int status = FlushChangedLargeFields(provider, element->Children.data[i])) return status;
  }
  return 0;
}

// Writes the large values again even if nobody changed them: each is loaded first and marked as
// changed, so that FlushLargeValue stores it with the given provider.
int XmDoc::FlushLargeFields(XmStorageProvider* provider, XmElem* element,
                            bool ignore_fetch_errors) {
  if (XmString* string = AsLargeString(element)) {
    // With ignore_fetch_errors an unreadable value is skipped and the walk continues with its
    // siblings. Errors while storing are still returned.
    if (int status = string->FetchValue(nullptr)) return ignore_fetch_errors ? 0 : status;
    string->LargeValueChanged = 1;
    if (int status = string->FlushLargeValue(this, provider)) return status;
  }
  for (uint64_t i = 0; i < element->Children.count; ++i) {
    XmElem* child = element->Children.data[i];
    if (int status = FlushLargeFields(provider, child, ignore_fetch_errors)) return status;
  }
  return 0;
}

// Chooses by type code instead of AsLargeString, so string elements in general are fetched and
// marked as changed, which readies the tree for a later flush.
int XmDoc::FetchLargeValuesOfTree(XmStorageProvider* provider, XmElem* element) {
  if (element->TypeCode() == kFormElemString) {
    auto* string = static_cast<XmString*>(element);
    if (int status = string->FetchValue(provider)) return status;
    string->LargeValueChanged = 1;
  }
  for (uint64_t i = 0; i < element->Children.count; ++i) {
    if (int status = FetchLargeValuesOfTree(provider, element->Children.data[i])) return status;
  }
  return 0;
}

// Turns stored large values back into plain ones: the values remain in memory while their fields
// leave the storage.
int XmDoc::DeleteAllLargeFields(XmStorageProvider* provider, XmElem* element) {
  if (XmString* string = AsLargeString(element)) {
    // Loaded first, so that the value stays with the element.
    if (int status = string->FetchValue(nullptr)) return status;
    // An id of 0 means that the value has no stored field.
    if (string->LargeFieldId != 0) {
      // The leading :: selects the free function, which also informs the cluster and the full-text
      // index; the member of the same name would hide it.
      if (int status = ::DeleteLargeField(Url, provider, string->LargeFieldId)) return status;
      // Cleared only after the deletion succeeded, so a failure leaves the element pointing at its
      // field.
      string->LargeFieldId = 0;
    }
  }
  for (uint64_t i = 0; i < element->Children.count; ++i) {
    if (int status = DeleteAllLargeFields(provider, element->Children.data[i])) return status;
  }
  return 0;
}

int XmDoc::FlushDeletedLargeFields(XmStorageProvider* provider) {
  uint64_t i = 0;
  while (i < DeletedLargeFields.count) {
    DeletedLargeField* entry = DeletedLargeFields.data[i];
    // Entries without the flag are not due yet and stay queued for a later call.
    if (!entry->flag) {
      ++i;
      continue;
    }
    // A failed deletion is reported and its entry still dropped, so one bad field neither blocks
    // the others nor is tried again.
    if (int status = ::DeleteLargeField(Url, provider, entry->id)) {
      BmStr line = StrConcatText("DeleteLargeField() failed: ", GetFailureText(status));
      WriteHostMessage(line.Text());
    }
    // The next entry moves into slot i, so i stays put. With flags 1, 0, 1 the first goes, i steps
    // over the second to 1, and the third, now at 1, goes too, leaving one entry.
    DeletedLargeFields.RemoveAt(i);
  }
  return 0;
}

int XmDoc::StoreLargeField(XmStorageProviderFace* face, const BmStr& path, uint64_t current_id,
                           TFile* stream, const BmStr& content_type, uint64_t* new_id) {
  XmStorageProvider* provider = ProviderOf(face, Url);
  if (provider == nullptr) return 3;
  *new_id = current_id;
  // *new_id goes in holding the current id and may come back with another, so the caller has to
  // keep the returned one.
  return ::StoreLargeField(Url, provider, path, stream, content_type, new_id);
}

int XmDoc::DeleteLargeField(XmStorageProviderFace* face, uint64_t id) {
  XmStorageProvider* provider = ProviderOf(face, Url);
  if (provider == nullptr) return 3;
  return ::DeleteLargeField(Url, provider, id);
}

// The stream can be consumed only once, so when the index needs the value too it is read into
// memory first and both receivers are served from that copy.
int StoreLargeField(const BmUrl& doc_url, XmStorageProvider* provider, const BmStr& path,
                    TFile* stream, const BmStr& content_type, uint64_t* id) {
  auto* ft_put = GetSaveHooks().ft_put_large_field;
  // Only the hosted provider ("FT-V2") reads the value again.
  if (ft_put == nullptr || !FtV2On()) {
    // Without indexing the stream goes straight to the provider, which avoids holding a large
    // value in memory here.
    return provider->PutLargeField(doc_url, path, *id, stream, content_type, id);
  }
  // Full-text indexing reads the value a second time.
  BmBlock copy;
  if (int status = stream->ReadAllTo(&copy)) return status;
  TReadBufFile reader(copy.data, copy.size);
  if (int status = provider->PutLargeField(doc_url, path, *id, &reader, content_type, id)) {
    return status;
  }
  // Uses the id as PutLargeField left it, so the index entry matches the stored field. A failure
  // here is returned although the field is already stored.
  const int status =
      ft_put(doc_url, path, *id, reinterpret_cast<const char*>(copy.data), copy.size, content_type);
  return status == 4 ? 0 : status;  // 4: the database keeps no full-text index
}

// The provider comes first, so the other nodes and the index hear only of fields that are really
// gone. If a later step fails, its status is returned but the field stays deleted.
int DeleteLargeField(const BmUrl& doc_url, XmStorageProvider* provider, uint64_t id) {
  if (int status = provider->DeleteLargeField(doc_url, id)) return status;
  const SaveHooks& hooks = GetSaveHooks();
  if (hooks.cluster_master != nullptr && hooks.cluster_master() &&
      hooks.enqueue_cluster_delete_large_field != nullptr) {
    if (int status = hooks.enqueue_cluster_delete_large_field(doc_url, id)) return status;
  }
  if (FtV2On() && hooks.ft_delete_large_field != nullptr) {
    const int status = hooks.ft_delete_large_field(doc_url, id);
    // Status 4 means there was nothing to remove from an index, which counts as success.
    if (status != 0 && status != 4) return status;
  }
  return 0;
}

// Searches depth first, the element before its children, and stops at the first match. old_id must
// not be 0, because strings without a stored field carry 0 and the first of them would be taken.
bool ReplaceLargeFieldId(XmElem* element, uint64_t old_id, uint64_t new_id) {
  if (element->TypeCode() == kFormElemString) {
    auto* string = static_cast<XmString*>(element);
    if (string->LargeFieldId == old_id) {
      string->LargeFieldId = new_id;
      return true;
    }
  }
  for (uint64_t i = 0; i < element->Children.count; ++i) {
    if (ReplaceLargeFieldId(element->Children.data[i], old_id, new_id)) return true;
  }
  return false;
}

int XmDoc::InitLastSavedData() {
  XmElem* top = TopElem();
  if (!SnapshotWanted(this) || top == nullptr) return 0;
  // Created once without a parent, outside the document's tree; later calls copy over the same
  // snapshot.
  if (!LastSavedData) {
    LastSavedData = Ref<XmElem>::Adopt(Instantiate(top->FormElem, nullptr, 0));
    if (!LastSavedData) return 5;
  }
  // A partly copied snapshot is still the best record of the stored tree.
  (void)AssignElemTree(LastSavedData.get(), top, SnapshotOptions());
  return 0;
}

// Brings an existing snapshot in line with what is stored now rather than with the tree in memory,
// and does not create one.
int XmDoc::ReloadLastSavedData() {
  if (!LastSavedData) return 0;
  DocOpenParams params;
  DocLoadOptions options;
  // The stored document is read only for its data, so it is opened separated and without running
  // expressions.
  options.Separated = 1;
  options.NoExpressions = 1;
  options.MissingAsNotFound = 1;
  XmDoc* stored = nullptr;
  const int status = FetchDoc(Url, nullptr, params, options, &stored);
  // These two leave the snapshot as it was and count as success; other failures reach the caller.
  if (status == 4 || status == 20) return 0;
  if (status != 0) return status;
  if (XmElem* top = stored->TopElem())
    (void)AssignElemTree(LastSavedData.get(), top, SnapshotOptions());
  stored->Release();
  return 0;
}
