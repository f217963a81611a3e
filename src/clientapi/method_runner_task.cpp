/*
 * Carries one server method call through a thread of its own. StartIn gives the task its list and
 * application and starts the thread; Run takes both over, sets up the caller, calls the method
 * through CheckRemoteMethodCall and stores either the value or the error. Only then is the end
 * announced, by the list's Finish or by clearing the running flag, and the log line is written
 * last.
 */
#include "clientapi/method_runner_task.h"

#include <new>
#include <utility>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "clientapi/async_task_list.h"
#include "clientapi/method_runner.h"
#include "script/js_object.h"
#include "scriptlib/remote_method_call.h"

namespace {

constexpr int kLogLevel = 255;

// True when the error behind status is marked as meant for the user; Run then keeps its text
// without wrapping it.
bool IsUserFailure(int status) {
  const BmErrorInfo* error = CurrentErrorFor(status);
  return error != nullptr && (error->user_error != 0 || error->final_user_error != 0);
}

}  // namespace

MethodRunnerTask* MethodRunnerTask::New() { return new (std::nothrow) MethodRunnerTask(); }

MethodRunnerTask::~MethodRunnerTask() {
  for (BmVariant* value : positionalArgs) ReleaseValueObject(*value);
  FreeVariantArray(&positionalArgs);
  if (namedArgs != nullptr) namedArgs->Release();
  if (callerAuthObject != nullptr) callerAuthObject->Release();
  ReleaseValueObject(resultValue);
  if (errorInfo != nullptr) errorInfo->Release();
}

int MethodRunnerTask::StartIn(AsyncTaskList* list, BmObject* application) {
  list_ = Ref<AsyncTaskList>::Share(list);
  application_ = Ref<BmObject>::Share(application);
  // Both references must be set before this call, because the new thread may move them out before
  // Start returns. After a failed start they are dropped, or the task and the list that holds it
  // would keep each other alive.
  const int status = Start();
  if (status != 0) {
    list_.Reset();
    application_.Reset();
  }
  return status;
}

void MethodRunnerTask::Run() {
  // Taken off the task so that the list (which holds the task) and the
  // application (which holds the list) are not kept once the thread ends.
  Ref<AsyncTaskList> list = std::move(list_);
  Ref<BmObject> application = std::move(application_);
  if (application) SetCurrentApplication(static_cast<XmApplication*>(application.get()));
  std::optional<ScopedCaller> scoped;
  if (caller) scoped.emplace(*caller);

  BmVariant value;
  int status =
      CheckRemoteMethodCall(libName, methodName, true, positionalArgs, namedArgs, nullptr, &value);
  // Only unexpected failures get a wrapper, such as "Error calling server method Recalc()" around
  // the inner error. Cancellations and user errors keep their status and text.
  if (status != 0 && status != kStatusCancelled && !IsUserFailure(status)) {
    const BmStr message =
        StrConcat(StrConcatText("Error calling server method ", methodName), BmStr::FromText("()"));
    status = RaiseErrorWithInner(message.Text(), status);
  }
  if (status == 0) {
    resultValue = std::move(value);
  } else {
    ReleaseValueObject(value);
    errorInfo = GetThreadError(status);
    if (errorInfo != nullptr) errorInfo->AddRef();
  }
  // The text and the log name are copied now, since after the end is announced this thread no
  // longer reads the task's outcome fields.
  const BmStr log_text = status != 0 && status != kStatusCancelled && errorInfo != nullptr
                             ? errorInfo->GetFullDesc()
                             : BmStr();
  const BmStr log_name = errorLogName;
  // Everything above is published before a reader can see the end.
  if (list) {
    list->Finish(this, status);
  } else {
    resultStatus = status;
    running.store(false, std::memory_order_release);
  }
  if (status != 0 && status != kStatusCancelled) {
    const BmStr line = MethodErrorLogLine(log_text.IsEmpty() ? GetStatusText(status) : log_text);
    WriteLogLine(log_name.Text(), line.Text(), kLogLevel);
  }
  // Cleared while the local reference still holds the application, so the thread is never left
  // pointing at a released one.
  if (application) SetCurrentApplication(nullptr);
}

BmObject* MethodTaskAuthObject(BmObject* thread) {
  auto* task = dynamic_cast<MethodRunnerTask*>(thread);
  return task != nullptr ? task->callerAuthObject : nullptr;
}
