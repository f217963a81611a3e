#include "documents/doc_delete.h"

#include <string_view>

#include "base/raise_error.h"
#include "base/status_code.h"
#include "base/str_view.h"
#include "documents/doc_load_options.h"
#include "documents/large_string.h"
#include "documents/save_hooks.h"
#include "documents/storage_services.h"
#include "documents/xm_doc.h"
#include "documents/xm_storage_provider.h"
#include "elements/object_model_hooks.h"
#include "elements/xm_string.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"

namespace {

constexpr char kTrashType[] = "trash_object";

int FetchForDelete(const BmUrl& url, XmDoc** out) {
  DocOpenParams params;
  DocLoadOptions options;
  return FetchDoc(url, nullptr, params, options, out);
}

bool WriteAccessRefused(BmObject* transaction, const BmUrl& url, XmDoc* doc) {
  auto* check = GetDeleteHooks().check_write_access;
  return transaction != nullptr && check != nullptr && !check(transaction, url, doc, true);
}

// The "x-db-obj" URL of the trash copy, when the document's URL names an
// object type and an id (integer ids only when integer_id is set).
bool MakeTrashUrl(const BmUrl& url, const BmStr& trash_db, bool integer_id, BmUrl* out) {
  if (View(url.scheme) != "x-db-obj") return false;
  BmStr type_name;
  BmVariant id;
  if (ParseObjectDocUrlPath(url.path, &type_name, &id) != 0) return false;
  if (integer_id && id.kind != kKindInteger) return false;
  auto* make = GetObjectModelHooks().make_object_doc_url;
  return make != nullptr && make(trash_db, BmStr::FromText(kTrashType), id, out) == 0;
}

// Brings every large value into memory and detaches it from its stored
// field, queued on the document for deletion after the provider deletion;
// the trash copy then stores the values as fields of its own.
int DetachLargeValues(XmDoc* doc, XmElem* element) {
  if (XmString* string = AsLargeString(element)) {
    if (int status = string->FetchValue(nullptr)) return status;
    if (string->LargeFieldId != 0) {
      if (int status = doc->QueueLargeFieldDeletion(string->LargeFieldId)) return status;
      string->LargeFieldId = 0;
      string->LargeValueChanged = 1;
    }
  }
  for (uint64_t i = 0; i < element->Children.count; ++i) {
    if (int status = DetachLargeValues(doc, element->Children.data[i])) return status;
  }
  return 0;
}

// Saves doc under the trash URL with the large-field queue set aside (it
// belongs to the original URL) and the original URL restored afterwards.
int SaveTrashCopy(XmDoc* doc, const BmUrl& trash_url) {
  TArray<DeletedLargeField*> queued(std::move(doc->DeletedLargeFields));
  const BmUrl original = doc->Url;
  const uint8_t run_on_save = doc->RunActionOnSave;
  doc->Url = trash_url;
  doc->RunActionOnSave = 0;
  const int status = SaveDoc(doc);
  doc->Url = original;
  doc->RunActionOnSave = run_on_save;
  for (DeletedLargeField* entry : doc->DeletedLargeFields) delete entry;  // the copy's: none
  doc->DeletedLargeFields.Free();
  doc->DeletedLargeFields.data = queued.data;
  doc->DeletedLargeFields.count = queued.count;
  queued.data = nullptr;
  queued.count = 0;
  return status;
}

// The steps before the provider deletion: the trash copy or the queue of
// large fields, secondary objects, the full-text queue.
int PrepareLocalDelete(XmDoc* doc, const BmUrl& trash_url, bool trash) {
  XmElem* top = doc->TopElem();
  if (top != nullptr) {
    if (trash) {
      if (int status = DetachLargeValues(doc, top)) return status;
      if (int status = SaveTrashCopy(doc, trash_url)) return status;
    } else if (int status = top->ReleaseLargeFields(doc)) {
      return status;
    }
  }
  if (int status = RemoveDocSecondaryObjects(doc)) return status;
  auto* queue = GetDeleteHooks().queue_doc_ft_delete;
  if (!FtV2On() && queue != nullptr) queue(doc->Url);
  return 0;
}

// The trash database of the URL's database when it uses the trash.
bool TrashDbOf(const BmStr& db_name, BmStr* trash_db) {
  auto* trash_of = GetStorageServices().trash_db_of;
  return trash_of != nullptr && trash_of(db_name, trash_db);
}

// x-db-obj://<trash db>/trash_object/0.xml names the trash type, not a
// document.
void MakeTrashTypeUrl(const BmStr& trash_db, BmUrl* out) {
  out->Clear();
  out->scheme = BmStr::FromText("x-db-obj");
  out->host = trash_db;
  out->path = StrConcatText("/", StrConcatText(kTrashType, BmStr::FromText("/0.xml")));
}

// The steps after the provider deletion that reach other services.
int FinishDelete(const BmUrl& url, bool from_cluster, const BmStr* trash_db) {
  const SaveHooks& save_hooks = GetSaveHooks();
  const DeleteHooks& hooks = GetDeleteHooks();
  if (!from_cluster && save_hooks.cluster_master != nullptr && save_hooks.cluster_master() &&
      hooks.enqueue_cluster_delete_doc != nullptr) {
    if (int status = hooks.enqueue_cluster_delete_doc(url)) return status;
  }
  if (FtV2On() && hooks.ft_delete_doc != nullptr) {
    const int status = hooks.ft_delete_doc(url);
    if (status != 0 && status != kStatusNotFound) return status;  // 4: no provider
  }
  if (save_hooks.invalidate_lds_query_cache != nullptr) {
    save_hooks.invalidate_lds_query_cache(url);
    BmUrl trash_type_url;
    if (trash_db != nullptr) {
      MakeTrashTypeUrl(*trash_db, &trash_type_url);
      save_hooks.invalidate_lds_query_cache(trash_type_url);
    }
  }
  if (save_hooks.notify_lds_object_changed != nullptr) {
    save_hooks.notify_lds_object_changed(url, nullptr);
  }
  if (save_hooks.invalidate_doc_catalog_caches != nullptr) {
    save_hooks.invalidate_doc_catalog_caches(nullptr);
  }
  return 0;
}

int DeleteObjectDoc(const BmUrl& url, bool physical, BmObject* transaction, bool from_cluster) {
  XmStorageProvider* provider = GetDocStorageProvider(url);
  if (provider == nullptr) return kStatusNotSupported;
  const bool remote = IsRemoteUrl(url);
  // Refused before anything is read, also for a remote URL.
  if (WriteAccessRefused(transaction, url, nullptr)) return kStatusAccessDenied;
  BmStr trash_db;
  const bool spec_trash = TrashDbOf(url.host, &trash_db);
  XmDoc* doc = nullptr;
  BmUrl trash_url;
  bool use_trash = false;
  if (!remote) {
    if (int status = FetchForDelete(url, &doc)) return status;
    struct Releaser {
      XmDoc* doc;
      ~Releaser() { doc->Release(); }
    } releaser{doc};
    if (WriteAccessRefused(transaction, url, doc)) return kStatusAccessDenied;
    use_trash = !physical && spec_trash && MakeTrashUrl(url, trash_db, false, &trash_url);
    if (int status = PrepareLocalDelete(doc, trash_url, use_trash)) return status;
    if (int status = provider->DeleteDoc(url, doc, physical ? 1 : 0)) return status;
    (void)doc->FlushDeletedLargeFields(provider);  // always 0; failures are reported there
    if (doc->Form != nullptr) {
      if (int status = doc->RunFormEvent(doc->Form->eventHandlers[kEventOnDelete])) return status;
    }
  } else if (int status = provider->DeleteDoc(url, nullptr, physical ? 1 : 0)) {
    return status;
  }
  return FinishDelete(url, from_cluster, spec_trash ? &trash_db : nullptr);
}

int DeleteUrlDoc(const BmUrl& url, bool physical, BmObject* transaction) {
  if (WriteAccessRefused(transaction, url, nullptr)) return kStatusAccessDenied;
  if (int status = url.Put(nullptr, physical ? 1 : 0, 0)) return status;
  if (IsRemoteUrl(url)) {
    const SaveHooks& hooks = GetSaveHooks();
    if (hooks.invalidate_lds_query_cache != nullptr) hooks.invalidate_lds_query_cache(BmUrl());
    if (hooks.notify_lds_object_changed != nullptr) hooks.notify_lds_object_changed(url, nullptr);
  }
  return 0;
}

}  // namespace

DeleteHooks& GetDeleteHooks() {
  static DeleteHooks hooks;
  return hooks;
}

int DeleteDoc(const BmUrl& url, bool physical, BmObject* transaction, bool from_cluster) {
  if (!ObjectModel) return DeleteUrlDoc(url, physical, transaction);
  return DeleteObjectDoc(url, physical, transaction, from_cluster);
}

int CopyDocToTrash(const BmUrl& url, const BmStr& trash_db) {
  XmDoc* doc = nullptr;
  if (int status = FetchForDelete(url, &doc)) return status;
  int status = 0;
  if (ObjectModel) {
    BmUrl trash_url;
    if (MakeTrashUrl(doc->Url, trash_db, true, &trash_url)) {
      doc->Url = trash_url;
      status = SaveDoc(doc);
    } else {
      status = kStatusNotSupported;
    }
  } else {
    doc->Url.host = trash_db;
    doc->RunActionOnBeforeSave = 0;
    doc->RunActionOnSave = 0;
    doc->DeleteEvent = 1;
    status = SaveDoc(doc);
  }
  doc->Release();
  return status;
}

int RemoveDocSecondaryObjects(XmDoc* doc) {
  auto* remove = GetStorageServices().remove_secondary_objects;
  return remove != nullptr ? remove(doc) : 0;
}
