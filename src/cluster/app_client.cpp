/*
 * Lets a script call library methods on another server and follow the tasks started there. A
 * script call passes the restriction check, is looked up in the shared method table and reaches a
 * small adapter, which converts the arguments and calls the matching AppClient method. That method
 * posts one request through server and reads the reply, either into a plain result or into a
 * RemoteTask that polls for its state. The host and login set by the script live in server, so
 * they must be set before the first call. RegisterAppClientClass must run first, because it fills
 * the tables that the lookups use.
 */
#include "cluster/app_client.h"

#include <cstring>
#include <mutex>
#include <new>

#include "base/status_code.h"
#include "base/thread_error.h"
#include "clientapi/remote_method_client.h"
#include "clientapi/soap_client_call.h"
#include "cluster/remote_task.h"
#include "elements/xm_elem.h"
#include "script/global_code_bindings.h"
#include "script/js_array.h"
#include "script/js_object.h"
#include "script/js_standard_environments.h"

JsSetterTable AppClient::setters;
JsMethodTable AppClient::methods;

AppClient* AppClient::New() { return new (std::nothrow) AppClient(); }

// BeginCall comes first because it prepares the call whose body is then filled. A null positional
// is replaced by an empty array here, while GetBackgroundTasksByName hands the writer null for
// both argument kinds. The flag stop_at_response goes with the reader used afterwards: false with
// ReadClientApiResultData, true with ReadClientApiReply.
int AppClient::PostMethodCall(const char* operation, const BmStr& library, const BmStr& method,
                              const VariantArray* positional, JsObject* named,
                              bool stop_at_response, SoapClientCall* call) {
  static const VariantArray kNone;
  server.BeginCall(operation, call);
  if (int status = WriteClientApiMethodCall(&call->body, library, method,
                                            positional != nullptr ? positional : &kNone, named)) {
    return status;
  }
  return server.PostCall(call, stop_at_response);
}

int AppClient::CallMethod(const BmStr& library, const BmStr& method, const VariantArray* positional,
                          JsObject* named, BmVariant* result) {
  SoapClientCall call;
  if (int status = PostMethodCall("CallMethod", library, method, positional, named, false, &call)) {
    return status;
  }
  return ReadClientApiResultData(&call, result);
}

int AppClient::CallMethodAsync(const BmStr& library, const BmStr& method,
                               const VariantArray* positional, JsObject* named, RemoteTask** out) {
  SoapClientCall call;
  if (int status =
          PostMethodCall("CallMethodAsync", library, method, positional, named, true, &call)) {
    return status;
  }
  XmElem* reply = nullptr;
  if (int status = ReadClientApiReply(&call, "CallMethodAsyncResponse", &reply)) return status;
  uint64_t id = 0;
  // The id is copied out and the reply released before the status is looked at, so the reply is
  // freed on both outcomes.
  const int read = ReadReplyTrackingId(reply, &id);
  reply->Release();
  if (read != 0) return read;
  RemoteTask* task = RemoteTask::New(server, id);
  if (task == nullptr) return kStatusOutOfMemory;
  // If polling cannot start, the new task is released here and *out is left unset; the caller gets
  // a task only together with 0.
  if (int status = task->StartPolling()) {
    task->Release();
    return status;
  }
  *out = task;
  return 0;
}

// Finding no task is not an error: the reply then has no children, and the method returns 0 with
// *out null. Callers must test the pointer as well as the status.
int AppClient::GetBackgroundTasksByName(const BmStr& library, const BmStr& method,
                                        RemoteTask** out) {
  *out = nullptr;
  SoapClientCall call;
  server.BeginCall("GetBackgroundTasksByName", &call);
  if (int status = WriteClientApiMethodCall(&call.body, library, method, nullptr, nullptr)) {
    return status;
  }
  if (int status = server.PostCall(&call, true)) return status;
  XmElem* reply = nullptr;
  if (int status = ReadClientApiReply(&call, "GetBackgroundTasksByNameResponse", &reply)) {
    return status;
  }
  Ref<XmElem> hold = Ref<XmElem>::Adopt(reply);
  if (reply->Children.count == 0) return 0;
  XmElem* first = reply->Children[0];
  uint64_t id = 0;
  if (int status = ReadReplyTrackingId(first, &id)) return status;
  // The Ref drops the task on each early return below; Detach at the end passes that reference to
  // the caller.
  Ref<RemoteTask> task = Ref<RemoteTask>::Adopt(RemoteTask::New(server, id));
  if (!task) return kStatusOutOfMemory;
  if (int status = ReadRemoteTaskStatus(task.get(), first)) return status;
  // A task that has already ended keeps the state just read from the reply and needs no polling.
  if (task->IsRunning()) {
    if (int status = task->StartPolling()) return status;
  }
  *out = task.Detach();
  return 0;
}

// The class name is compared exactly, so only "JsArray" and "JsObject" are accepted. A third
// argument that is no object leaves class_name empty and raises the error; passing undefined
// explicitly is thus not the same as leaving the argument out.
int ConvertRemoteMethodArgs(JsArgList* args, BmStr* library, BmStr* method,
                            VariantArray* positional, JsObject** named) {
  *named = nullptr;
  if (args->count < 2) return kStatusArgumentCount;
  *library = (*args)[0]->ToStr();
  *method = (*args)[1]->ToStr();
  if (args->count == 2) return 0;
  const BmVariant& third = *(*args)[2];
  BmObject* object = third.kind == kKindObject ? third.object : nullptr;
  const BmStr class_name = object != nullptr ? object->GetClassName() : BmStr();
  if (strcmp(class_name.Text(), "JsArray") == 0) {
    return static_cast<JsArray*>(object)->LendAllTo(positional);
  } else if (strcmp(class_name.Text(), "JsObject") == 0) {
    *named = static_cast<JsObject*>(object);
  } else {
    return RaiseError("3rd argument must be javascript array or javascript object");
  }
  return 0;
}

namespace {

// The cast is unchecked. It holds because these functions are reached through AppClient's own
// tables, which are called with this.
AppClient* Self(BmObject* object) { return static_cast<AppClient*>(object); }

int SetRemoteHost(BmObject* self, const BmVariant* value) {
  Self(self)->server.host = value->ToStr();
  return 0;
}

int SetUseHttps(BmObject* self, const BmVariant* value) {
  return value->ToBool(&Self(self)->server.useHttps);
}

int SetAuth(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&,
            BmVariant* result) {
  if (args->count < 2) return kStatusArgumentCount;
  Self(self)->server.login = (*args)[0]->ToStr();
  Self(self)->server.password = (*args)[1]->ToStr();
  result->SetUndefined();
  return 0;
}

int CallServerMethod(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                     BmVariant* result) {
  BmStr library;
  BmStr method;
  VariantArray positional;
  JsObject* named = nullptr;
  int status = ConvertRemoteMethodArgs(args, &library, &method, &positional, &named);
  if (status == 0) status = Self(self)->CallMethod(library, method, &positional, named, result);
  // Runs on every outcome, including a failed conversion, since positional may already hold lent
  // copies. It must come after the call, which still reads them. The object in named is only
  // borrowed from args and is not released.
  FreeVariantArray(&positional);
  return status;
}

int CallServerMethodAsync(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                          BmVariant* result) {
  BmStr library;
  BmStr method;
  VariantArray positional;
  JsObject* named = nullptr;
  RemoteTask* task = nullptr;
  int status = ConvertRemoteMethodArgs(args, &library, &method, &positional, &named);
  if (status == 0) status = Self(self)->CallMethodAsync(library, method, &positional, named, &task);
  FreeVariantArray(&positional);
  if (status != 0) return status;
  // No Release follows: the single reference received from CallMethodAsync goes into the result.
  result->SetObject(task);
  return 0;
}

// Needs only library and method, and ignores further arguments. The script sees undefined when no
// task matches, otherwise the task object.
int GetServerTaskByName(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                        BmVariant* result) {
  if (args->count < 2) return kStatusArgumentCount;
  RemoteTask* task = nullptr;
  if (int status =
          Self(self)->GetBackgroundTasksByName((*args)[0]->ToStr(), (*args)[1]->ToStr(), &task)) {
    return status;
  }
  if (task == nullptr) {
    result->SetUndefined();
  } else {
    result->SetObject(task);
  }
  return 0;
}

// Remote calls are network requests: not for restricted scripts.
int NewAppClient(uint64_t, JsArgList*, JsEnvironment* env, const JsSourcePos&, BmVariant* result) {
  if (env != nullptr && env->restricted != 0) return kStatusRestricted;
  AppClient* client = AppClient::New();
  if (client == nullptr) return kStatusOutOfMemory;
  result->SetObject(client);
  return 0;
}

}  // namespace

// A client handed to a restricted script (a scope object of SafeEval) is
// as closed to it as the constructor: every member answers 21.
int AppClient::GetProperty(uint64_t atom, BmVariant* out) {
  if (IsRestrictedPropertyRead()) return kStatusRestricted;
  return BmObject::GetProperty(atom, out);
}

// No environment is passed to property access, so both property methods ask
// IsRestrictedPropertyRead, for writes too. CallMethod does get one and tests it directly; a null
// environment counts as unrestricted there.
int AppClient::SetProperty(uint64_t atom, const BmVariant& value) {
  if (IsRestrictedPropertyRead()) return kStatusRestricted;
  return SetPropertyFromTable(setters, this, atom, value);
}

int AppClient::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                          const JsSourcePos& position, BmVariant* result) {
  if (env != nullptr && env->restricted != 0) return kStatusRestricted;
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

// Only the method table is searched. The setters are not passed in, so "RemoteHost" and "UseHttps"
// can be assigned but are not found here.
bool AppClient::HasMember(uint64_t atom, bool* is_method) {
  static const JsGetterTable kNoGetters{};
  return HasMemberInTables(kNoGetters, methods, atom, is_method);
}

// The tables are shared by all clients, and call_once keeps a repeated registration from adding
// the members twice. They are filled before the name is bound, so a script cannot create a client
// through it while they are still empty. The binding itself is repeated on each call, and its
// status is the result.
int RegisterAppClientClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    AppClient::setters.Add("RemoteHost", &SetRemoteHost);
    AppClient::setters.Add("UseHttps", &SetUseHttps);
    AppClient::methods.Add("SetAuth", &SetAuth);
    AppClient::methods.Add("CallServerMethod", &CallServerMethod);
    AppClient::methods.Add("CallServerMethodAsync", &CallServerMethodAsync);
    AppClient::methods.Add("GetServerTaskByName", &GetServerTaskByName);
  });
  return BindGlobalFunction("ApplicationClient", CodeAccessClass::kUnrestricted, &NewAppClient);
}
