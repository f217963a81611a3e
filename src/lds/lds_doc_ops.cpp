/*
 * Creates, loads, saves and deletes documents and hands out new ids for a data-service caller.
 * Loading is split in two: LdsLoadWithOptionalLock settles access and the lock, then a sender
 * fetches and answers, so a failed answer can undo the lock in one place. Operations that return a
 * document go through BeginAnswer and then WriteDocData; the others end with WriteParams. Further
 * answer parameters must be set between BeginAnswer and WriteDocData, because the latter finishes
 * the writing.
 */
#include "lds/lds_doc_ops.h"

#include "app/caller_access.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/bm_block.h"
#include "base/bm_variant.h"
#include "base/name_atom_table.h"
#include "base/ref.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "clientapi/client_api_documents.h"
#include "clientapi/client_doc_save.h"
#include "clientapi/lds_session.h"
#include "clientapi/xm_method_param_object.h"
#include "documents/doc_delete.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_xml.h"
#include "elements/xm_elem.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "lds/lds_service.h"
#include "storage/doc_id.h"
#include "storage/object_doc_url.h"
#include "storage/xm_db.h"
#include "util/xml_writer.h"
#include "web/kv_trans.h"

namespace {

// Data: the document's top element, written straight into the answer.
int WriteDocData(XmMethodParamObject* result, XmDoc* doc) {
  XmlWriteOptions options;
  if (doc->Form != nullptr) options.FormUrl = doc->Form->url;
  options.Indent = XmlExportTabs;
  BmBlock xml;
  // A document without a top element still gets its Data parameter, with no bytes in it.
  if (XmElem* top = doc->TopElem()) {
    XmlPrefixCollector prefixes;
    top->WriteXml(&xml, doc, options, &prefixes);
    // The XML is complete in memory before Data is opened, so a failed serialization leaves no
    // half-written element in the answer.
    if (xml.status != 0) return xml.status;
  }
  if (int status = result->BeginParamElement(BmStr::FromText("Data"))) return status;
  if (result->output) {
    uint64_t count = 0;
    if (int status = result->output->Write(xml.data, xml.size, &count)) return status;
  }
  if (int status = result->EndParamElement()) return status;
  return result->FinishWriting();
}

int BeginAnswer(XmMethodParamObject* result) {
  result->directWriting = 1;
  return result->BeginWriting();
}

// Turns status into a raised error whose text names the step and then the failure. The caller
// receives the value of RaiseError, so the original number survives only as text.
int FailWith(const char* prefix, int status) {
  return RaiseError(StrConcatText(prefix, GetFailureText(status)));
}

// LoadDoc after the lock was decided: the document, its read rule, the
// answer. A failure here gives the lock back (the caller does).
int SendLoadedDoc(const LdsOpCall& call, const BmUrl& url, bool try_lock, bool locked,
                  const BmStr& locker) {
  XmDoc* fetched = nullptr;
  if (int status = FetchDoc(url, nullptr, DocOpenParams(), DocLoadOptions(), &fetched)) {
    return status;
  }
  Ref<XmDoc> doc = Ref<XmDoc>::Adopt(fetched);  // default options never list it
  XmElem* top = doc->TopElem();
  if (top != nullptr) {
    // The last argument picks the rule: false for reading here, true for writing below. A result
    // of 2 means refused and is answered as forbidden; any other nonzero result is passed on as a
    // failure. This is settled before BeginAnswer, while no part of the document has been written.
    const int status = EvalElemAccessRule(top, call.trans->authObject, false);
    if (status == 2) return call.trans->SendForbidden();
    if (status != 0) return status;
  }
  XmMethodParamObject* result = call.result;
  if (int status = BeginAnswer(result)) return status;
  if (try_lock) {
    BmVariant value;
    // A lock that was not obtained does not stop the load. The document is still sent, and the
    // client learns from LockFailed, written ahead of Data, that it holds no lock.
    if (!locked) {
      value.SetBool(true);
      if (int status = SetLdsResult(result, "LockFailed", value)) return status;
      value.SetString(locker);
      if (int status = SetLdsResult(result, "OtherLockerLogin", value)) return status;
    }
    // Lock and write access are separate answers: a caller can hold the lock and still be told
    // AccessReadOnly. The element's rule is evaluated only once CheckWriteAccess has passed, a
    // document without a top element has no rule to fail, and every nonzero result, an evaluation
    // failure included, counts as read-only.
    const bool writable = call.trans->CheckWriteAccess(url, doc.get(), false) &&
                          (top == nullptr || EvalElemAccessRule(top, call.trans->authObject,
                                                                true) == 0);
    if (!writable) {
      value.SetBool(true);
      if (int status = SetLdsResult(result, "AccessReadOnly", value)) return status;
    }
  }
  return WriteDocData(result, doc.get());
}

}  // namespace

// The object type is looked up in the application's default database, and an assigned id is drawn
// for that same database.
int LdsCreateDoc(const LdsOpCall& call) {
  BmStr type_name;
  bool assign_id = false;
  if (int status = ReadLdsStr(call.request, "ObjectTypeID", &type_name)) return status;
  if (int status = ReadLdsBool(call.request, "AssignID", &assign_id)) return status;
  XmApplication* app = MainApplication();
  const BmStr db_name = app->defaultDbName.Get();
  XmDb* db = nullptr;
  if (int status = app->ObtainDb(db_name, &db)) return status;
  const ObjectTypeEntry* type = db->FindObjectType(MemberNameTable().Intern(type_name));
  if (type == nullptr) {
    return RaiseError(StrConcat(StrConcatText("Unregistered object type: '", type_name),
                                BmStr::FromText("'")));
  }
  // Without AssignID this stays empty, so the document is made with an empty URL and no id is used
  // up.
  BmUrl url;
  if (assign_id) {
    uint64_t id = 0;
    if (int status = ObtainNewDocIdForClient(db_name, &id)) return status;
    BmVariant id_value;
    id_value.SetInteger(static_cast<int64_t>(id));
    MakeObjectDocUrl(&url, db_name, type_name, id_value);
  }
  XmDoc* created = nullptr;
  if (int status = CreateNewDoc(type->form, &created, true, url)) return status;
  Ref<XmDoc> doc = Ref<XmDoc>::Adopt(created);  // never stored nor listed
  if (int status = BeginAnswer(call.result)) return status;
  return WriteDocData(call.result, doc.get());
}

// Both read checks come before any locking, so a caller who may not read a document cannot lock it
// either.
int LdsLoadWithOptionalLock(const LdsOpCall& call, LdsLoadSender send) {
  BmUrl url;
  if (int status = ReadLdsUrl(call.request, "Url", &url)) return status;
  if (int status = CheckCallerMayReadDoc(url)) return status;
  if (int status = call.trans->CheckUrlReadAccess(url)) return status;
  bool try_lock = false;
  if (int status = ReadLdsBool(call.request, "TryLock", &try_lock)) return status;
  // A lock always has an owning session: without one none is taken, and
  // the answer says it failed, so no caller believes it holds one.
  bool locked = false;
  BmStr locker;
  if (try_lock && call.session != nullptr) {
    locked = LockUrlForLdsSession(call.session, url, &locker);
  }
  const int status = send(call, url, try_lock, locked, locker);
  // Runs only if the lock was obtained above. The result of the unlock is dropped so that the
  // caller sees the sender's failure.
  if (status != 0 && locked) (void)UnlockUrlForLdsSession(call.session, url);
  return status;
}

int LdsLoadDoc(const LdsOpCall& call) { return LdsLoadWithOptionalLock(call, &SendLoadedDoc); }

// Once FetchDoc has delivered the document, failures are carried along in status instead of being
// returned, because the release near the end has to be reached from each of them.
int LdsPutDoc(const LdsOpCall& call) {
  XmMethodParamObject* request = call.request;
  BmUrl url;
  if (int status = ReadLdsUrl(request, "Url", &url)) return status;
  if (int status = CheckCallerMayWriteUrl(url)) return status;
  // Locks are consulted only for a caller with a session. An owner reported here ends the save
  // before Data is read, and the error carries the locker's name.
  if (call.session != nullptr) {
    BmStr locker;
    if (FindUrlLockOwner(call.session, url, &locker)) return ReportUrlLocked(url, locker);
  }
  bool write_doc_info = false;
  bool skip_actions = false;
  bool never_saved = false;
  if (int status = ReadLdsBool(request, "WriteDocInfo", &write_doc_info)) return status;
  // For this flag and NeverSaved a failed read counts as false, whereas a failed read of
  // WriteDocInfo ends the operation.
  if (ReadLdsBool(request, "SkipActions", &skip_actions) != 0) skip_actions = false;
  if (ReadLdsBool(request, "NeverSaved", &never_saved) != 0) never_saved = false;
  TFile* data = nullptr;
  if (int status = request->GetBinaryParam(BmStr::FromText("Data"), &data)) {
    return FailWith("Unable to read Data SOAP parameter: ", status);
  }
  Ref<TFile> stream = Ref<TFile>::Adopt(data);
  XmDoc* fetched = nullptr;
  // The content comes from the Data stream of the request, and url says which document it is.
  if (int status = FetchDoc(url, stream.get(), DocOpenParams(), DocLoadOptions(), &fetched)) {
    return FailWith("Unable to parse document data: ", status);
  }
  XmDoc* doc = fetched;
  bool listed = false;
  // The parameter is finished and the rest of the request read before anything is saved, so a
  // request that breaks off after Data changes nothing in storage.
  int status = request->ReadNextParamFinish();
  if (status != 0) status = FailWith("ReadNextParamFinish() failed: ", status);
  if (status == 0 && (status = ReadLdsToEnd(request)) != 0) {
    status = FailWith("ReadFinish() failed: ", status);
  }
  if (status == 0) {
    // Set ahead of CheckSaveAccess, so the check gets the document with the caller's flag already
    // in place.
    doc->NeverSaved = never_saved ? 1 : 0;
    status = call.trans->CheckSaveAccess(url, doc);
  }
  if (status == 0) {
    doc->WriteDocInfo = write_doc_info ? 1 : 0;
    // Clears both save actions when asked; otherwise the document keeps the settings it was loaded
    // with.
    if (skip_actions) doc->RunActionOnBeforeSave = doc->RunActionOnSave = 0;
    status = doc->ReloadLastSavedData();
  }
  if (status == 0) status = SaveClientDoc(call.trans, doc, url, false, &listed);
  // A document that SaveClientDoc reports as listed is not released here. After any earlier
  // failure listed is still false, so the reference is given up.
  if (!listed) doc->Release();
  if (status != 0) return status;
  return call.result->WriteParams();
}

// The request is read to its end before DeleteDoc, so one with a damaged tail deletes nothing.
// Both log lines are written only after the deletion succeeded, so a refused or failed one leaves
// no entry from here.
int LdsDeleteDoc(const LdsOpCall& call) {
  BmUrl url;
  bool strict = false;
  if (int status = ReadLdsUrl(call.request, "Url", &url)) return status;
  if (int status = CheckCallerMayWriteUrl(url)) return status;
  if (int status = ReadLdsBool(call.request, "StrictDelete", &strict)) return status;
  if (int status = ReadLdsToEnd(call.request)) return status;
  if (int status = DeleteDoc(url, strict, call.trans, false)) return status;
  WriteClientActionLine(call.trans, "DELETE", url, BmStr(), true);
  const BmStr line = StrConcat(StrConcat(StrConcatText("DELETE OBJECT\tobject_url=", url.ToText()),
                                         BmStr::FromText("\tuser=")),
                               call.trans->authLogin);
  WriteLogLine("deletions", line.Text(), 0);
  return call.result->WriteParams();
}

int LdsGetNewObjectId(const LdsOpCall& call) {
  BmStr db_name;
  if (int status = ReadLdsStr(call.request, "DbName", &db_name)) return status;
  // An empty DbName stands for the application's default database, the one LdsCreateDoc uses.
  if (db_name.IsEmpty()) db_name = MainApplication()->defaultDbName.Get();
  uint64_t id = 0;
  if (int status = ObtainNewDocIdForClient(db_name, &id)) return status;
  BmVariant value;
  value.SetInteger(static_cast<int64_t>(id));
  if (int status = SetLdsResult(call.result, "ObjectID", value)) return status;
  return call.result->WriteParams();
}
