// The method-call family of the client API: the handlers and their replies.
#include "clientapi/client_api_methods.h"

#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "app/caller_context.h"
#include "app/current_application.h"
#include "app/restricted_zone.h"
#include "app/xm_application.h"
#include "base/bm_block.h"
#include "base/raise_error.h"
#include "base/thread_error.h"
#include "clientapi/async_task_list.h"
#include "clientapi/async_task_status.h"
#include "clientapi/client_api_dispatch.h"
#include "clientapi/remote_method_check.h"
#include "clientapi/soap_envelope.h"
#include "clientapi/value_xml_put.h"
#include "documents/save_hooks.h"
#include "host/unique_id.h"
#include "script/js_cycle_collector.h"
#include "script/js_object.h"
#include "script/js_value_xml.h"
#include "scriptlib/remote_method_call.h"
#include "util/xml_writer.h"
#include "web/kv_trans.h"

namespace {

// The head of a 200 SOAP reply in the request's version; the envelope start
// goes into body, which SendReply sends whole.
int StartReply(KvTrans* trans, BmBlock* body, const BmStr& element) {
  // The head can be written only once, so a transaction that has already sent it stops here,
  // before its status or content type is changed.
  if (trans->headersSent) return RaiseError("Response headers already sent.");
  trans->respWriteMode = 2;
  trans->respStatus = 200;
  trans->respStatusText = BmStr::FromText("OK");
  trans->respContentType = GetSoapContentType(trans->isSoap11);
  if (int status = trans->WriteRespHeaders(false)) return status;
  // From here on the reply grows only in memory. Failures while appending are not looked at here;
  // SendReply checks body->status once at the end.
  WriteSoapEnvelopeStart(body, element, trans->isSoap11);
  return 0;
}

int SendReply(KvTrans* trans, BmBlock* body, const BmStr& element) {
  WriteSoapEnvelopeEnd(body, element);
  // The handlers do not check their Put calls one by one. A nonzero status here means that the
  // text in the block is incomplete, so none of it is sent.
  if (body->status != 0) return body->status;
  return trans->WriteResp(body->data, body->size);
}

// Ends a synchronous call's ownership of its arguments. The objects inside the values are released
// first, while the array that leads to them still exists; named_args is null when the call had no
// named arguments.
void ReleaseCall(VariantArray* args, JsObject* named_args) {
  for (BmVariant* value : *args) ReleaseValueObject(*value);
  FreeVariantArray(args);
  if (named_args != nullptr) named_args->Release();
}

bool SameText(const BmStr& a, const BmStr& b) {
  // The lengths are compared first, so memcmp never reads past the end of the shorter text.
  return a.length == b.length && memcmp(a.Text(), b.Text(), a.length) == 0;
}

// Tasks belong to the caller that started them.
bool MayUseTask(KvTrans* trans, const MethodRunnerTask& task) {
  if (trans->isLdsAdminAuth) return true;
  // Compares identity, not content. StartTask holds a reference to the caller's object, so its
  // address cannot pass to another object while the task keeps it. A task without such an object
  // is decided by the login below.
  if (task.callerAuthObject != nullptr && task.callerAuthObject == trans->authObject) return true;
  return SameText(task.callerLogin, trans->authLogin);
}

// Runs the method within the request and answers with its value. After the arguments are read
// there is no early return: each later step runs only while status is 0, so every path reaches the
// two releases at the end.
int CallMethod(KvTrans* trans) {
  BmStr lib_name;
  BmStr method_name;
  VariantArray args;
  JsObject* named_args = nullptr;
  // A failed read hands out nothing, so this return has nothing to release.
  if (int status = ReadClientMethodCall(trans, &lib_name, &method_name, &args, &named_args)) {
    return status;
  }
  trans->SetDesc("Calling method");
  BmVariant result;
  int status = CheckRemoteMethodCall(lib_name, method_name, true, args, named_args, trans, &result);
  if (status == 0) {
    const BmStr element = BmStr::FromText("CallMethodResponse");
    BmBlock body;
    status = StartReply(trans, &body, element);
    if (status == 0) {
      Put(&body, "<ResultData>");
      // The value is written into the memory block, so a value that cannot be written as XML ends
      // the call before SendReply sends any of the body.
      status = WriteValueXml(&body, BmStr::FromText("Result"), result);
    }
    if (status == 0) {
      Put(&body, "</ResultData>");
      status = SendReply(trans, &body, element);
    }
  }
  ReleaseValueObject(result);
  ReleaseCall(&args, named_args);
  return status;
}

// The task's values are used on its own thread from now on.
void HandOverArguments(MethodRunnerTask* task) {
  for (BmVariant* value : task->positionalArgs) {
    // The object pointer is read only for values of the object kind; other kinds are passed over.
    if (value->kind == kKindObject && value->object != nullptr) LeaveCycleCollection(value->object);
  }
  if (task->namedArgs != nullptr) LeaveCycleCollection(task->namedArgs);
}

// Fills in the caller's identity, lists the task and starts its thread, in that order. The
// identity must be complete before Add, because from then on other requests can find the task and
// MayUseTask compares these fields.
int StartTask(KvTrans* trans, MethodRunnerTask* task) {
  XmApplication* app = GetCurrentApplication();
  AsyncTaskList* list = GetAppAsyncTaskList(app);
  if (list == nullptr) return 5;
  // The task outlives the request, so it takes its own reference to the caller's object.
  if (trans->authObject != nullptr) trans->authObject->AddRef();
  task->callerAuthObject = trans->authObject;
  task->callerLogin = trans->authLogin;
  if (const CallerContext* caller = CurrentCaller()) task->caller = *caller;
  task->startTime = static_cast<int64_t>(time(nullptr));
  // This has to come before StartIn, after which the task's thread may already be using the
  // values.
  HandOverArguments(task);
  // Marked running before it is listed, so that a search meanwhile does
  // not take it for a task that ended long ago.
  task->running.store(true, std::memory_order_release);
  if (int status = list->Add(task)) {
    task->running.store(false, std::memory_order_release);
    return status;
  }
  // Without a thread the task would never finish, so both earlier steps are undone: the running
  // mark is cleared and the entry leaves the list.
  if (int status = task->StartIn(list, app)) {
    task->running.store(false, std::memory_order_release);
    list->Remove(task);
    return status;
  }
  return 0;
}

// Starts the method on its own thread and answers at once with the tracking id, which the client
// sends back to ask for the status or to stop the task. Until StartTask succeeds, an early return
// just drops the reference held here.
int CallMethodAsync(KvTrans* trans) {
  AsyncTaskRef task = AsyncTaskRef::Adopt(MethodRunnerTask::New());
  if (!task) return 5;
  task->trackingId = MakeUniqueID(false);
  // The arguments are read straight into the task, which keeps them after this request ends; hence
  // there is no ReleaseCall here, unlike in CallMethod.
  if (int status = ReadClientMethodCall(trans, &task->libName, &task->methodName,
                                        &task->positionalArgs, &task->namedArgs)) {
    return status;
  }
  // Checked before StartTask, so a refused call is never listed and gets no thread.
  if (int status =
          CheckAsyncMethodCall(task->libName, task->methodName, task->positionalArgs, trans)) {
    return status;
  }
  if (int status = StartTask(trans, task.get())) return status;
  const BmStr element = BmStr::FromText("CallMethodAsyncResponse");
  BmBlock body;
  // The task is already running by now: a reply that fails here or later does not stop it.
  if (int status = StartReply(trans, &body, element)) return status;
  Put(&body, "<TrackingID>");
  XmlEscapeTextToBlock(FormatXmlInteger(task->trackingId, 2), &body, false);
  Put(&body, "</TrackingID>");
  return SendReply(trans, &body, element);
}

// The task named by the request's TrackingID, if the caller may use it.
int FindCallerTask(KvTrans* trans, AsyncTaskList** list, AsyncTaskRef* task) {
  SoapRequestReader request;
  if (int status = BeginClientSoapRequest(trans, &request)) return status;
  BmStr text;
  if (int status = request.ReadTextElement("TrackingID", &text)) return status;
  uint64_t id = 0;
  if (int status = ParseTrackingId(std::string_view(text.Text(), text.length), &id)) return status;
  *list = GetAppAsyncTaskList(GetCurrentApplication());
  if (*list == nullptr) return 5;
  *task = (*list)->FindById(id);
  // An unknown id and another caller's task give the same status, so the reply does not reveal
  // that the task exists. The empty reference is tested first because MayUseTask reads the task.
  if (!*task || !MayUseTask(trans, *task->get())) return 4;
  return 0;
}

// Reports a task's state and, once it has ended, takes it off the list; a later request with the
// same id then gets 4. The reference held in task keeps it alive through that removal.
int GetAsyncMethodStatus(KvTrans* trans) {
  AsyncTaskList* list = nullptr;
  AsyncTaskRef task;
  if (int status = FindCallerTask(trans, &list, &task)) return status;
  const BmStr element = BmStr::FromText("GetAsyncMethodStatusResponse");
  BmBlock body;
  if (int status = StartReply(trans, &body, element)) return status;
  // Starts as true so that a task stays listed unless WriteAsyncTaskStatus has reported that it
  // ended.
  bool was_running = true;
  int status = WriteAsyncTaskStatus(&body, task.get(), &was_running);
  // A failed send is only kept in status, not returned here, so that the removal below still takes
  // place.
  if (status == 0) status = SendReply(trans, &body, element);
  // A final status is delivered once.
  if (!was_running) list->Remove(task.get());
  return status;
}

int KillAsyncMethod(KvTrans* trans) {
  AsyncTaskList* list = nullptr;
  AsyncTaskRef task;
  if (int status = FindCallerTask(trans, &list, &task)) return status;
  // The task is not taken off the list here, so its status can still be asked for with the same
  // id.
  task->RequestStop();
  // Dropped before the reply is written, so that a slow client does not keep the task alive
  // through this reference.
  task.Reset();
  const BmStr element = BmStr::FromText("KillAsyncMethodResponse");
  BmBlock body;
  if (int status = StartReply(trans, &body, element)) return status;
  return SendReply(trans, &body, element);
}

int WriteTaskEntries(BmBlock* body, const std::vector<AsyncTaskRef>& tasks) {
  for (const AsyncTaskRef& task : tasks) {
    Put(body, "<Task><TrackingID>");
    XmlEscapeTextToBlock(FormatXmlInteger(task->trackingId, 2), body, false);
    Put(body, "</TrackingID><StartDate>");
    XmlEscapeTextToBlock(FormatTaskStartDate(*task.get()), body, false);
    Put(body, "</StartDate>");
    // With null the running state is not reported back: listing tasks removes none of them, unlike
    // GetAsyncMethodStatus. On failure the block is left with an open Task element, and the caller
    // then sends nothing of it.
    if (int status = WriteAsyncTaskStatus(body, task.get(), nullptr)) return status;
    Put(body, "</Task>");
  }
  return 0;
}

int GetBackgroundTasksByName(KvTrans* trans) {
  SoapRequestReader request;
  if (int status = BeginClientSoapRequest(trans, &request)) return status;
  BmStr lib_name;
  BmStr method_name;
  if (int status = request.ReadTextElement("LibName", &lib_name)) return status;
  if (int status = request.ReadTextElement("MethodName", &method_name)) return status;
  if (int status = ReadSoapEnvelopeClose(&request.reader, request.bodyTag, request.envelopeTag)) {
    return status;
  }
  AsyncTaskList* list = GetAppAsyncTaskList(GetCurrentApplication());
  if (list == nullptr) return 5;
  std::vector<AsyncTaskRef> found;
  if (int status = FindAsyncTasks(list, std::string(lib_name.Text(), lib_name.length),
                                  std::string(method_name.Text(), method_name.length), &found)) {
    return status;
  }
  // The search goes by library and method name alone, so other callers' tasks are dropped here
  // without an error. If none remain, the reply is a valid one with no Task elements.
  std::erase_if(found,
                [trans](const AsyncTaskRef& task) { return !MayUseTask(trans, *task.get()); });
  // The reply element is built from the name the request used, so a request element X is answered
  // with XResponse.
  const BmStr element = StrConcat(request.operationName, BmStr::FromText("Response"));
  BmBlock body;
  if (int status = StartReply(trans, &body, element)) return status;
  if (int status = WriteTaskEntries(&body, found)) return status;
  return SendReply(trans, &body, element);
}

}  // namespace

void InstallClientApiMethods() {
  // Reading a call's arguments can fetch forms and run their code: the
  // gate knows the caller first. The method's declaration and the
  // application's OnCheckCallServerMethod decide the rest
  // (CheckServerMethodCall); tasks answer their own caller only.
  RegisterClientApiMethod("CallMethod", AccessClass::kZoneOpen, &CallMethod);
  RegisterClientApiMethod("CallMethodAsync", AccessClass::kZoneLogin, &CallMethodAsync);
  RegisterClientApiMethod("GetAsyncMethodStatus", AccessClass::kZoneLogin, &GetAsyncMethodStatus);
  RegisterClientApiMethod("KillAsyncMethod", AccessClass::kZoneLogin, &KillAsyncMethod);
  RegisterClientApiMethod("GetBackgroundTasksByName", AccessClass::kZoneLogin,
                          &GetBackgroundTasksByName);
  GetSaveHooks().method_task_auth_object = &MethodTaskAuthObject;
}
