// SaveDoc: the one road by which a document reaches its storage.
#include <chrono>
#include <string>
#include <string_view>

#include "base/bm_block.h"
#include "base/local_time.h"
#include "base/name_atom_table.h"
#include "base/str_view.h"
#include "base/t_read_buf_file.h"
#include "base/thread_error.h"
#include "documents/doc_xml_reading.h"
#include "documents/document_hooks.h"
#include "documents/large_field_binding.h"
#include "documents/save_hooks.h"
#include "documents/storage_services.h"
#include "documents/xm_doc.h"
#include "documents/xm_storage_provider.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_expr.h"
#include "elements/elem_path.h"
#include "forms/form_expr.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "host/unique_id.h"
#include "script/js_environment.h"
#include "util/xml_writer.h"

namespace {

bool SchemeIs(const BmUrl& url, std::string_view scheme) { return View(url.scheme) == scheme; }

BmStr WithErrorText(const char* message, int status) {
  return StrConcat(BmStr::FromText(message), GetFailureText(status));
}

// Sets a stamp; a refused value leaves the element as it was and the save
// goes on.
void Stamp(XmElem* element, const BmVariant& value) {
  if (element != nullptr) (void)element->SetValue(value);
}

// A missing element counts as not empty, so callers do not go on to stamp it.
bool Empty(XmElem* element) { return element != nullptr && !element->HasValue(); }

// Creation values are filled in only where they are still empty, so they survive later saves;
// modification values are overwritten each time. Elements the form lacks come back as null and are
// skipped by Stamp and Empty.
void StampDocInfo(XmDoc* doc, const BmVariant& now) {
  XmElem* top = doc->TopElem();
  if (top == nullptr) return;
  // These two fields sit directly under the top element, so they are stamped before the check for
  // doc_info and also reach documents without that block.
  if (ObjectModel) {
    XmElem* creation = top->FindChildByName(MemberNameTable().InternText("creation_date"));
    if (Empty(creation)) Stamp(creation, now);
    Stamp(top->FindChildByName(MemberNameTable().InternText("last_mod_date")), now);
  }
  XmElem* info = FindElemByPath(top, "doc_info");
  if (info == nullptr) return;
  DocRequestInfo request;
  auto* current_request = GetSaveHooks().current_request;
  const bool in_request = current_request != nullptr && current_request(&request);
  BmVariant user_id;
  // User id 0 is stored as null rather than as a number.
  if (in_request && request.userId != 0) {
    user_id.SetInteger(request.userId);
  } else {
    user_id.SetNull();
  }
  BmVariant login;
  login.SetString(request.login);
  XmElem* created = FindElemByPath(info, "creation.date");
  if (Empty(created)) Stamp(created, now);
  XmElem* creator = FindElemByPath(info, "creation.user_login");
  // The id is considered only when the login was empty as well. A document that already names its
  // creator therefore never gets the id of whoever saves it now next to the older login.
  if (in_request && Empty(creator)) {
    Stamp(creator, login);
    XmElem* creator_id = FindElemByPath(info, "creation.user_id");
    if (Empty(creator_id)) Stamp(creator_id, user_id);
  }
  auto* instance_id = GetSaveHooks().app_instance_id;
  const BmStr instance = instance_id != nullptr ? instance_id() : BmStr();
  XmElem* instance_elem = FindElemByPath(info, "creation.app_instance_id");
  if (instance.length != 0 && Empty(instance_elem)) {
    BmVariant value;
    value.SetString(instance);
    Stamp(instance_elem, value);
  }
  Stamp(FindElemByPath(info, "modification.date"), now);
  // Outside a request there is no user to name, so the previous modifier stays while the
  // modification date still moves on.
  if (in_request) {
    Stamp(FindElemByPath(info, "modification.user_id"), user_id);
    Stamp(FindElemByPath(info, "modification.user_login"), login);
  }
}

// Stamping needs agreement from three sides: not in LDS client mode, the document's own flag set,
// and the application switch on. An absent switch counts as on.
bool WritesDocInfo(const XmDoc* doc) {
  if (LdsClientMode() || !doc->WriteDocInfo) return false;
  auto* app_switch = GetSaveHooks().app_write_doc_info;
  return app_switch == nullptr || app_switch();
}

// Runs the registered triggers in list order, each in a fresh environment where the document is
// visible as "Doc", or null when there is none. The first failure ends the loop, and its status
// goes back to the save. Without a hook or a list there is nothing to run, which is success.
int RunTriggers(XmDoc* doc, const TArray<XmFormElem*>* (*list_of)()) {
  if (list_of == nullptr) return 0;
  for (uint64_t i = 0;; ++i) {
    // Trigger code may register further triggers: the list is read afresh.
    const TArray<XmFormElem*>* list = list_of();
    if (list == nullptr || i >= list->count) return 0;
    const XmFormElem* trigger = list->data[i];
    // An entry without an expression is passed over; it does not end the loop.
    if (!trigger->expr) continue;
    JsEnvironment env;
    int status = MakeDocScopeChain(&env, nullptr);
    BmVariant doc_value;
    if (doc != nullptr) {
      doc_value.SetObject(doc);
    } else {
      doc_value.SetNull();
    }
    if (status == 0) status = env.AddVariable(MemberNameTable().InternText("Doc"), doc_value, 0);
    BmVariant result;
    if (status == 0) status = trigger->expr->Run(&env, &result);
    if (status != 0) return status;
    ReleaseValueObject(result);
  }
}

int NoProvider(const BmUrl& url) {
  return RaiseError(StrConcatText("No storage provider is found for url: ", url.ToText()));
}

// Before anything is stored: a document names only large fields of its own
// (a field changed in it would otherwise be stored over another's).
int CheckOwnLargeFields(XmStorageProvider* provider, XmDoc* doc) {
  uint64_t refused = 0;
  const int status = CheckDocOwnsLargeFields(doc, provider, true, &refused);
  // Status 4 means that a foreign field was found, and it becomes an error naming the field
  // reported in refused. Other statuses pass through unchanged.
  return status == 4 ? RaiseForeignLargeField(refused) : status;
}

int PutThroughProvider(XmStorageProvider* provider, XmDoc* doc) {
  if (int status = provider->PutDoc(doc)) {
    return RaiseErrorWithInner("Unable to put document using storage provier", status);
  }
  return 0;
}

// With FtV2On off the document is handed to a queue; with it on, it is submitted directly. An
// uninstalled hook on either branch means no indexing and counts as success.
int SubmitFullText(XmDoc* doc) {
  const SaveHooks& hooks = GetSaveHooks();
  if (!FtV2On()) {
    if (hooks.ft_queue_doc_update == nullptr) return 0;
    if (int status = hooks.ft_queue_doc_update(doc)) {
      return RaiseError(WithErrorText("Unable to queue document for FT processing: ", status));
    }
    return 0;
  }
  if (hooks.ft_put_doc == nullptr) return 0;
  const int status = hooks.ft_put_doc(doc->Url, doc);
  if (status == 0 || status == 4) return 0;  // 4: the database keeps no full-text index
  return RaiseErrorWithInner("Unable to submit document for FT processing", status);
}

// Road A: object documents of the object model.
int SaveObjectDoc(XmDoc* doc) {
  XmStorageProvider* provider = GetDocStorageProvider(doc->Url);
  if (provider == nullptr) return NoProvider(doc->Url);
  doc->SetIdFromUrl();
  if (int status = CheckOwnLargeFields(provider, doc)) return status;
  if (int status = doc->FlushChangedLargeFields(provider, doc->TopElem())) {
    return RaiseError(WithErrorText("Unable to flush changed large fields:\r\n", status));
  }
  if (int status = PutThroughProvider(provider, doc)) return status;
  // Deleted only now: a failed store still refers to them.
  (void)doc->FlushDeletedLargeFields(provider);  // reports each failure itself
  // The document is already stored here. A failure is returned to the caller, but the store is not
  // undone, and the full-text and notification steps below are skipped.
  if (int status = doc->UpdateSecondaryObjects()) {
    PushCallStackFrame(status, JsSourcePos(), 3,
                       MemberNameTable().InternText("UpdateDocAllSecondaryObjects"));
    return status;
  }
  if (doc->WriteFt) {
    if (int status = SubmitFullText(doc)) return status;
  }
  const SaveHooks& hooks = GetSaveHooks();
  // These notices come after the last step that can fail, so listeners are told only of a
  // completed save. Each hook is optional.
  if (hooks.invalidate_lds_query_cache != nullptr) hooks.invalidate_lds_query_cache(doc->Url);
  if (hooks.notify_lds_object_changed != nullptr) hooks.notify_lds_object_changed(doc->Url, doc);
  if (hooks.invalidate_doc_catalog_caches != nullptr) hooks.invalidate_doc_catalog_caches(doc);
  return 0;
}

// The multiplication leaves room below the clock value for the unique number, so calls within one
// tick still differ: tick 5 with numbers 7 and 8 gives 20487 and 20488.
uint64_t NewOperationId() {
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return static_cast<uint64_t>(ticks) * 4096 + TakeUniqueNumber();
}

// The commit comes last, so a failure in the store or the catalogs returns with the operation
// uncommitted. For the trash no operation was begun, hence none is committed.
int StoreOldStyleObjectDoc(XmStorageProvider* provider, XmDoc* doc, bool trash,
                           uint64_t operation) {
  if (int status = PutThroughProvider(provider, doc)) return status;
  if (int status = doc->UpdateCatalogs(0)) {
    return RaiseError(WithErrorText("Unable to process object in catalogs\r\n", status));
  }
  if (!trash) {
    if (int status = provider->CommitAtomicOperation(doc->Url, operation)) {
      return RaiseError(WithErrorText("Unable to commit object\r\n", status));
    }
  }
  return 0;
}

// The entry a failed store left is set to what is stored, so the indexing
// thread does not keep words that never were; the save's own error is the
// one its caller sees.
void RecheckFtQueueEntry(const BmUrl& url, int status) {
  auto* recheck = GetSaveHooks().ft_queue_doc_recheck;
  if (recheck == nullptr) return;
  BmErrorInfo* error = CurrentErrorFor(status);
  // The recheck may raise errors of its own on this thread, so the save's error is kept alive by
  // an extra reference and put back afterwards.
  if (error != nullptr) error->AddRef();
  recheck(url);
  if (error != nullptr) {
    SetThreadError(error);
    error->Release();
  }
}

// Road B: old-style object documents, stored and catalogued in one
// atomic operation (the trash keeps no catalogs worth guarding).
int SaveOldStyleObjectDoc(XmDoc* doc) {
  XmStorageProvider* provider = GetDocStorageProvider(doc->Url);
  if (provider == nullptr) return NoProvider(doc->Url);
  const bool trash = View(doc->Url.host) == "trash";
  if (int status = CheckOwnLargeFields(provider, doc)) return status;
  doc->LockHeld = 1;
  // The 0 for the trash is never passed to the provider, because both the begin and the commit are
  // skipped there.
  const uint64_t operation = trash ? 0 : NewOperationId();
  if (!trash) {
    if (int status = provider->BeginAtomicOperation(doc->Url, operation)) return status;
  }
  // The own index's entry is written before the store as well as by the
  // catalogs after it: a stop between them leaves no stored document
  // outside the index (the entry applied twice changes nothing). A failed
  // write is the catalogs' to report, as on this road before.
  const SaveHooks& hooks = GetSaveHooks();
  // Remembered so that the recheck after a failed store runs only when this road tried to write
  // the entry.
  const bool queued = !trash && !FtV2On() && hooks.ft_queue_doc_update != nullptr;
  // The error is cleared because the save goes on and must not leave this one behind on the
  // thread.
  if (queued && hooks.ft_queue_doc_update(doc) != 0) ClearThreadError();
  const int status = StoreOldStyleObjectDoc(provider, doc, trash, operation);
  if (status != 0 && queued) RecheckFtQueueEntry(doc->Url, status);
  return status;
}

// Road C: the document as XML through its URL scheme.
int SaveAsXml(XmDoc* doc) {
  XmlWriteOptions options;
  if (doc->Form != nullptr) options.FormUrl = doc->Form->url;
  auto* tabs = GetSaveHooks().xml_export_tabs;
  options.Indent = tabs != nullptr && tabs();
  options.ForceDecimal = 1;
  BmBlock block;
  // 5 is kDocFormatSmml: a document loaded in that format is written with the last argument true,
  // whereas WriteXml always passes false.
  if (int status = WriteDocXml(doc, &block, options, doc->LoadFormat == 5)) return status;
  TReadBufFile reader(block.data, block.size);
  if (int status = doc->Url.Put(&reader, 0, doc->WriteAsync)) return status;
  // Remote object documents also change what LDS queries answer, so caches are notified here too,
  // though with an empty URL for the query cache. The prefix is nine characters long: "/objects/a"
  // matches, "/objects" does not, and a shorter path is harmless to substr.
  if (doc->Form != nullptr && IsRemoteUrl(doc->Url) &&
      View(doc->Url.path).substr(0, 9) == "/objects/") {
    const SaveHooks& hooks = GetSaveHooks();
    if (hooks.invalidate_lds_query_cache != nullptr) hooks.invalidate_lds_query_cache(BmUrl());
    if (hooks.notify_lds_object_changed != nullptr) hooks.notify_lds_object_changed(doc->Url, doc);
  }
  return 0;
}

// Runs before anything is stored, so an error from a handler or trigger stops the save. Secondary
// elements and data are refreshed first, which lets the form's handler see current values. Remote
// documents skip the form part.
int RunBeforeSaveStage(XmDoc* doc) {
  XmForm* form = doc->Form;
  if (form != nullptr && !IsRemoteUrl(doc->Url)) {
    doc->RefreshSecondaryElems();
    if (doc->SecondaryData) {
      if (int status = doc->UpdateSecondaryData(nullptr, nullptr)) return status;
    }
    // A form with requireSaveActions has its handler run even when the document's own flag is off.
    if (doc->RunActionOnBeforeSave || form->requireSaveActions) {
      if (int status = doc->RunFormEvent(form->eventHandlers[kEventOnBeforeSave])) return status;
    }
  }
  // With the object model on, only x-db-obj documents reach these triggers; the after-save stage
  // also admits x-local.
  if (!ObjectModel || SchemeIs(doc->Url, "x-db-obj")) {
    return RunTriggersOnBeforeSaveDoc(doc);
  }
  return 0;
}

// The document is already stored when this runs. An error from an event or trigger still makes
// SaveDoc fail, but does not take the store back.
int RunAfterSaveStage(XmDoc* doc) {
  XmForm* form = doc->Form;
  const bool remote = IsRemoteUrl(doc->Url);
  if (form != nullptr) {
    auto* lds_server = GetSaveHooks().lds_server_mode;
    // Unlike the two events below, this one also runs for remote documents, but only on the main
    // thread and outside LDS server mode. An absent mode hook counts as not being the server.
    if ((lds_server == nullptr || !lds_server()) && doc->RunActionOnSave && IsDocMainThread()) {
      if (int status = doc->RunFormEvent(form->eventHandlers[kEventOnClientSave])) return status;
    }
    if (!remote && (doc->RunActionOnSave || form->requireSaveActions)) {
      if (int status = doc->RunFormEvent(form->eventHandlers[kEventOnSave])) return status;
    }
    if (!remote && doc->DeleteEvent) {
      if (int status = doc->RunFormEvent(form->eventHandlers[kEventOnDelete])) return status;
    }
  }
  if (!ObjectModel || SchemeIs(doc->Url, "x-db-obj") || SchemeIs(doc->Url, "x-local")) {
    if (int status = RunTriggersOnSaveDoc(doc)) return status;
  }
  if (int status = doc->InitLastSavedData()) return status;
  // Reached only when each step above succeeded; after a failed handler the document still counts
  // as never saved.
  doc->NeverSaved = 0;
  return 0;
}

// A document read only in part holds less than its source: saving it there
// would make the loss permanent. Another target stays open.
int CheckNotOverPartialSource(const XmDoc* doc, const BmUrl& target) {
  if (!doc->PartialLoad) return 0;
  const BmStr source = doc->PartialSource.ToText();
  // Letter case is ignored, so a URL that differs from the source only in case is refused as well.
  if (!target.ToText().EqualsNoCase(source)) return 0;
  const std::string text = "Document was read only in part (error in line " +
                           std::to_string(doc->ErrorLine + 1) +
                           "); it cannot be saved over its source: " + source.Text() +
                           (doc->PartialCause.IsEmpty() ? "" : ". ") + doc->PartialCause.Text();
  return RaiseError(text.c_str());
}

}  // namespace

int RunTriggersOnBeforeSaveDoc(XmDoc* doc) {
  return RunTriggers(doc, GetSaveHooks().before_save_triggers);
}

int RunTriggersOnSaveDoc(XmDoc* doc) { return RunTriggers(doc, GetSaveHooks().save_triggers); }

// Checks, before-save stage, stamping, one of three storage roads, then the after-save stage; the
// first failure ends the save with its status. Stamping follows the handlers, so a modification
// date set by a handler is overwritten by the stamp.
int SaveDoc(XmDoc* doc) {
  if (doc->Url.scheme.length == 0) return RaiseError("Empty document url");
  if (int status = CheckNotOverPartialSource(doc, doc->Url)) return status;
  if (int status = RunBeforeSaveStage(doc)) return status;
  if (WritesDocInfo(doc)) {
    BmVariant now;
    // One time value serves all the stamps, so the creation and modification dates of a first save
    // are equal.
    now.SetDate(GetCurDate());
    StampDocInfo(doc, now);
  }
  int status;
  // An x-local URL with a path under /objects/ takes the object road when ObjectModel is on, and
  // the old-style road when it is off and the URL is not remote. Schemes such as file go out as
  // XML in both cases.
  if (ObjectModel && (SchemeIs(doc->Url, "x-db-obj") || SchemeIs(doc->Url, "x-local"))) {
    status = SaveObjectDoc(doc);
  } else if (!ObjectModel && SchemeIs(doc->Url, "x-local") &&
             View(doc->Url.path).substr(0, 9) == "/objects/" && !IsRemoteUrl(doc->Url)) {
    status = SaveOldStyleObjectDoc(doc);
  } else {
    status = SaveAsXml(doc);
  }
  if (status != 0) return status;
  return RunAfterSaveStage(doc);
}

// Without an installed service this answers 0, so the save treats the catalogs as done.
int XmDoc::UpdateCatalogs(int64_t flags) {
  auto* update = GetStorageServices().update_catalogs;
  return update != nullptr ? update(this, flags) : 0;
}

int XmDoc::UpdateSecondaryObjects() {
  auto* update = GetStorageServices().update_secondary_objects;
  return update != nullptr ? update(this) : 0;
}

int XmDoc::WriteXml(BmBlock* block, const XmlWriteOptions& options) {
  return WriteDocXml(this, block, options, false);
}

// Writes a copy and nothing more: no events, triggers or stamps run, and the document's own Url
// and NeverSaved stay as they are. The partial-load check looks at the given target, so a partly
// read document can still be written elsewhere.
int XmDoc::SaveToUrl(const BmUrl& url, const XmlWriteOptions& options) {
  if (int status = CheckNotOverPartialSource(this, url)) return status;
  BmBlock block;
  if (int status = WriteXml(&block, options)) return status;
  TReadBufFile reader(block.data, block.size);
  return url.Put(&reader, 0, 0);
}
