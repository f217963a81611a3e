/*
 * Answers lookups, snapshots and counts over the current application's session list and runs the
 * script library that can store sessions. The list functions reach the list through CurrentList,
 * so they need a current application on the calling thread. CallScriptSessionStore does not touch
 * the list: it opens the library, builds an environment around it and passes the transaction's
 * session as the one argument.
 */
#include "web/web_session_list.h"

#include "app/current_application.h"
#include "app/xm_application.h"
#include "app/xm_doc_def_object.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "documents/code_library_doc.h"
#include "documents/xm_doc.h"
#include "elements/xm_elem.h"
#include "script/js_array.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"
#include "web/kv_trans.h"
#include "web/server_startup.h"
#include "web/web_session_store.h"
#include "web/web_settings.h"

namespace {

WebSessionList& CurrentList() { return GetCurrentApplication()->webSessions; }

// A copy of the session's script members in which no object survives.
JsObject* SnapshotOf(KvWebSession* session) {
  JsObject* copy = JsObject::New();
  if (copy == nullptr) return nullptr;
  // Keeps scripts from adding or removing members during the walk.
  std::lock_guard<std::recursive_mutex> guard(session->lock);
  for (JsMember* member : session->members.entries) {
    BmVariant value;
    // An object member keeps its name but gets the fresh variant: of n = 3 and cart = {}, the copy
    // holds n = 3 and an undefined cart.
    if (member->value.kind != kKindObject) value = member->value;
    copy->AddProperty(member->Name(), value);
  }
  return copy;
}

}  // namespace

uint64_t MaxWebSessions() {
  // A negative setting must become 0, for no limit; cast directly, -1 would turn into 2^64-1.
  int64_t limit = GetServerSettings().maxSessions;
  return limit > 0 ? static_cast<uint64_t>(limit) : 0;
}

KvWebSession* FindWebSessionById(const BmStr& text) {
  if (text.IsEmpty()) return nullptr;  // every numeric-mode session has the empty ExtID
  // extId is read here without idLock: a renewal writes it under the list lock held exclusive,
  // which cannot overlap this shared hold.
  return FindListedSession(CurrentList(),
                           [&text](KvWebSession* s) { return SameBytes(s->extId, text); });
}

KvWebSession* FindWebSessionByNumber(uint64_t id) {
  return FindListedSession(CurrentList(), [id](KvWebSession* s) { return s->sessionId == id; });
}

int SnapshotWebSessions(JsArray** out) {
  JsArray* array = JsArray::New();
  if (array == nullptr) return 5;
  // Erasing a session takes this lock exclusive, so each entry stays valid while it is copied.
  int status = CurrentList().Shared([array](const TArray<AppWebSession*>& sessions) {
    for (AppWebSession* entry : sessions) {
      JsObject* copy = SnapshotOf(static_cast<KvWebSession*>(entry));
      if (copy == nullptr) return 5;
      BmVariant value;
      value.SetObject(copy);
      int appended = array->SetElemByIndex(array->Count(), value);
      copy->Release();  // the array holds its own
      // Tested after the release, so a failed append does not leak the copy.
      if (appended != 0) return appended;
    }
    return 0;
  });
  if (status != 0) {
    array->Release();
    return status;
  }
  *out = array;
  return 0;
}

uint64_t CountWebSessions() { return CurrentList().Count(); }

void DropAllWebSessions() { CurrentList().Clear(); }

int CallScriptSessionStore(KvTrans* trans, const char* method) {
  XmDoc* document = nullptr;
  int status = OpenCodeLibraryDoc(GetWebSessionStore().hookUrl, &document);
  // The library's functions are the METHODs of its top element.
  BmObject* library = status == 0 ? document->TopElem() : nullptr;
  // From here each step runs only while status is 0, so that a failure anywhere still reaches the
  // clean-up below.
  if (status == 0 && library == nullptr) status = 3;
  JsEnvironment env;
  if (status == 0) status = env.Init(&GlobalEnvironment());
  // The application object, the global environment's own, the registered
  // global ones, the library.
  if (status == 0) status = env.scopeObjects.InsertAt(0, XmDocDefObject::Instance());
  if (status == 0) status = env.AddGlobalScopeObjects();
  if (status == 0) status = env.scopeObjects.Append(library);
  VariantArray args;
  BmVariant result;
  if (status == 0) {
    env.thisObject = library;
    BmVariant* arg = nullptr;
    status = AppendNewVariant(&args, &arg);
    if (status == 0 && trans->session != nullptr) arg->SetObject(trans->session);
    // Without a session the method still gets one argument, null.
    if (status == 0 && arg->kind != kKindObject) arg->SetNull();
  }
  if (status == 0) {
    status = library->CallMethod(MemberNameTable().InternText(method), &args, &env, JsSourcePos(),
                                 &result);
    // Replaces the bare status 15 with an error that names the missing method.
    if (status == 15) status = RaiseUnknownMethod(method);
  }
  ReleaseValueObject(result);
  FreeVariantArray(&args);
  if (document != nullptr) document->Release();
  // EndRequestSession and DropSession discard the status of a save, so the log is where its
  // failure shows; a failed load is returned to the request.
  if (status != 0 && strcmp(method, "SaveSessionData") == 0) {
    WriteLogLine("", GetFailureText(status).Text(), 255);
  }
  return status;
}
