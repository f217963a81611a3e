// The Request members that reach the web sessions, and the page scope
// object whose one member is Session.
#include <new>

#include "request/internal/request_members.h"
#include "request/request_object.h"
#include "script/js_array.h"
#include "web/web_session.h"
#include "web/web_session_list.h"

namespace request_internal {
namespace {

// ObtainSession has to succeed first: trans->session is dereferenced right after it to add the
// reader's reference.
int GetSession(BmObject* o, BmVariant* out) {
  KvTrans* trans = Trans(o);
  if (int status = trans->ObtainSession()) return status;
  return AnswerObject(trans->session, out);
}

// The array is made for this read, so its one reference passes to the reader without an AddRef. On
// failure nothing is stored in the answer.
int GetAllSessions(BmObject*, BmVariant* out) {
  JsArray* array = nullptr;
  if (int status = SnapshotWebSessions(&array)) return status;
  out->SetObject(array);
  return 0;
}

int DropSession(BmObject* o, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  return Trans(o)->DropSession();
}

// Shared end of both lookups: no session found answers 4, so a script gets a failure and not null.
int AnswerSession(KvWebSession* session, BmVariant* result) {
  if (session == nullptr) return 4;
  result->SetObject(session);  // the lookup's reference goes to the caller
  return 0;
}

int GetSessionById(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                   BmVariant* result) {
  if (args->count < 1) return 16;
  int64_t id = 0;
  // Answers 3 for an argument that gives no integer, before any lookup; too few arguments answer
  // 16.
  if (Arg(args, 0).GetInt64(&id) != 0) return 3;
  return AnswerSession(FindWebSessionByNumber(static_cast<uint64_t>(id)), result);
}

int GetSessionByExtId(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                      BmVariant* result) {
  if (args->count < 1) return 16;
  return AnswerSession(FindWebSessionById(Arg(args, 0).ToStr()), result);
}

// Here the object is the page's scope object, not a transaction, so its transaction is passed on
// to the getter that Request uses.
int GetDefSession(BmObject* o, BmVariant* out) {
  return GetSession(static_cast<KvTransDefObject*>(o)->trans(), out);
}

}  // namespace

// Built on first use, so it is ready no matter in which order the statics of other files are
// initialized.
JsGetterTable& TransDefGetters() {
  static JsGetterTable getters;
  return getters;
}

void AddSessionMembers(KvTransMembers* members) {
  members->getters.Add("Session", &GetSession);
  members->getters.Add("AllSessions", &GetAllSessions);
  members->methods.Add("DropSession", &DropSession);
  members->methods.Add("GetSessionByID", &GetSessionById);
  members->methods.Add("GetSessionByExtID", &GetSessionByExtId);
  TransDefGetters().Add("Session", &GetDefSession);
  RegisterWebSessionMembers();
}
}  // namespace request_internal

int KvTransDefObject::GetProperty(uint64_t atom, BmVariant* out) {
  // The scope's own table goes first; any other name is left to BmObject.
  if (JsGetterFn getter = request_internal::TransDefGetters().Lookup(atom))
    return getter(this, out);
  return BmObject::GetProperty(atom, out);
}

BmObject* MakeKvTransDefObject(KvTrans* trans) {
  return new (std::nothrow) KvTransDefObject(trans);
}
