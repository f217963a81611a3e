/*
 * Gives scripts an object that runs one library method at a time, either inline or on a thread of
 * its own, and then holds the outcome. StartCall claims the task through `running`, takes over the
 * arguments and copies the settings; PerformCall then makes the call, directly in the inline case
 * and from Run in the asynchronous one. `stateLock_` guards the result and the error, while
 * `listLock` guards the progress levels. Script reaches all this through static tables, which
 * RegisterBackgroundTaskClass has to fill first.
 */
#include "scriptlib/js_background_task.h"

#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <utility>

#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "platform/tick_clock.h"
#include "script/global_code_bindings.h"
#include "script/js_array.h"
#include "script/js_cycle_collector.h"
#include "script/js_held_value.h"
#include "script/js_object.h"
#include "script/js_standard_environments.h"
#include "scriptlib/js_task_progress.h"
#include "scriptlib/remote_method_call.h"

JsGetterTable JsBackgroundTask::getters;
JsSetterTable JsBackgroundTask::setters;
JsMethodTable JsBackgroundTask::methods;

namespace {

constexpr int kLogLevel = 255;

// The cast is unchecked; self must be a task, which holds for functions reached through this
// class's own tables.
JsBackgroundTask* BackgroundTaskOf(BmObject* object) {
  return static_cast<JsBackgroundTask*>(object);
}

bool ClassNameIs(BmObject* object, const char* name) {
  return strcmp(object->GetClassName().Text(), name) == 0;
}

// --- Settings.

template <bool JsBackgroundTask::*Field>
int GetFlag(BmObject* self, BmVariant* out) {
  out->SetBool(BackgroundTaskOf(self)->*Field);
  return 0;
}

// The value is converted into a local first, so a failed conversion leaves the setting as it was.
template <bool JsBackgroundTask::*Field>
int SetFlag(BmObject* self, const BmVariant* value) {
  bool flag = false;
  if (int status = value->ToBool(&flag)) return status;
  BackgroundTaskOf(self)->*Field = flag;
  return 0;
}

int GetMaxProgressLevels(BmObject* self, BmVariant* out) {
  out->SetInteger(BackgroundTaskOf(self)->maxProgressLevels);
  return 0;
}

int SetMaxProgressLevels(BmObject* self, const BmVariant* value) {
  int64_t levels = 0;
  if (int status = value->ToInt64(&levels)) return status;
  BackgroundTaskOf(self)->maxProgressLevels = levels;
  return 0;
}

int GetErrorLogName(BmObject* self, BmVariant* out) {
  out->SetString(BackgroundTaskOf(self)->errorLogName);
  return 0;
}

int SetErrorLogName(BmObject* self, const BmVariant* value) {
  // A run under way keeps the log name it began with, because StartCall copied it into logName_.
  BackgroundTaskOf(self)->errorLogName = value->ToStr();
  return 0;
}

// --- The outcome.

int GetIsRunning(BmObject* self, BmVariant* out) {
  out->SetBool(BackgroundTaskOf(self)->IsRunning());
  return 0;
}

int GetResultProperty(BmObject* self, BmVariant* out) {
  BackgroundTaskOf(self)->GetResult(out);
  return 0;
}

int GetErrorProperty(BmObject* self, BmVariant* out) {
  return BackgroundTaskOf(self)->GetError(out);
}

int GetErrorDescProperty(BmObject* self, BmVariant* out) {
  out->SetString(BackgroundTaskOf(self)->GetErrorDesc());
  return 0;
}

// --- Progress.

int GetProgress(BmObject* self, BmVariant* out) {
  JsBackgroundTask* task = BackgroundTaskOf(self);
  BmObject* view = nullptr;
  {
    // The lock covers the count and the indexing together, so the list cannot shrink between the
    // two.
    std::lock_guard<std::recursive_mutex> guard(task->listLock);
    if (task->progressList.count > 0) {
      view = TaskProgressDelegate::New(task, task->progressList[0]);
    } else {
      // With no level open the script still gets an object, one not tied to any entry of the list.
      view = JsTaskProgress::New(false);
    }
  }
  if (view == nullptr) return kStatusOutOfMemory;
  out->SetObject(view);
  return 0;
}

int GetOptInnerProgress(BmObject* self, BmVariant* out) {
  JsBackgroundTask* task = BackgroundTaskOf(self);
  std::lock_guard<std::recursive_mutex> guard(task->listLock);
  const uint64_t count = task->progressList.count;
  // One level is the outer one that GetProgress shows, so an inner level needs two or more. With
  // three entries the view is of index 2; with fewer than two, out is left untouched and the
  // status is still 0.
  if (count < 2) return 0;
  TaskProgressDelegate* view = TaskProgressDelegate::New(task, task->progressList[count - 1]);
  if (view == nullptr) return kStatusOutOfMemory;
  out->SetObject(view);
  return 0;
}

// --- Methods.

int CallMethodMethod(BmObject* self, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
                     BmVariant* result) {
  if (env != nullptr && env->restricted != 0) return kStatusRestricted;
  return BackgroundTaskOf(self)->StartCall(args, result);
}

int Kill(BmObject* self, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  BackgroundTaskOf(self)->RequestStop();
  return 0;
}

int NewBackgroundTask(uint64_t, JsArgList*, JsEnvironment* env, const JsSourcePos&,
                      BmVariant* result) {
  if (env != nullptr && env->restricted != 0) return kStatusRestricted;
  JsBackgroundTask* task = JsBackgroundTask::New();
  if (task == nullptr) return kStatusOutOfMemory;
  result->SetObject(task);
  return 0;
}

}  // namespace

JsBackgroundTask* JsBackgroundTask::New() { return new (std::nothrow) JsBackgroundTask(); }

JsBackgroundTask::~JsBackgroundTask() {
  ClearArguments();
  ReleaseValueObject(result_);
  if (error_ != nullptr) error_->Release();
}

void JsBackgroundTask::ClearArguments() {
  // Objects held by the values are released by hand before the array is freed. The pointer is
  // cleared at the end so that the next StartCall or the destructor can run this again.
  for (BmVariant* value : arguments) ReleaseValueObject(*value);
  FreeVariantArray(&arguments);
  if (argumentObject != nullptr) argumentObject->Release();
  argumentObject = nullptr;
}

int JsBackgroundTask::StartCall(JsArgList* args, BmVariant* result) {
  if (args->count < 2) return kStatusArgumentCount;
  bool idle = false;
  // Of two simultaneous calls only one can turn false into true; the other leaves without touching
  // the task. From here on, every return must clear the flag again, except after a successful
  // asynchronous start, when Run clears it.
  if (!running.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) {
    return kStatusNotSupported;
  }
  // This must follow the claim, since a run in progress reads the arguments and names without a
  // lock.
  ClearArguments();
  libraryName = (*args)[0]->ToStr();
  methodName = (*args)[1]->ToStr();
  if (args->count > 2) {
    // CallMethod("Lib", "Fn", [1, 2]) leaves two entries in `arguments` and a null argumentObject.
    // A plain object is instead kept whole in argumentObject, with `arguments` empty.
    const BmVariant& third = *(*args)[2];
    BmObject* object = third.kind == kKindObject ? third.object : nullptr;
    if (object != nullptr && ClassNameIs(object, "JsArray")) {
      // The values move with their references; the script's array is left empty.
      if (int status = static_cast<JsArray*>(object)->MoveAllTo(&arguments)) {
        running.store(false, std::memory_order_release);
        return status;
      }
    } else if (object != nullptr && ClassNameIs(object, "JsObject")) {
      // The object stays shared with the script, so the task holds its own reference until
      // ClearArguments.
      object->AddRef();
      argumentObject = static_cast<JsObject*>(object);
    } else {
      // Anything else given as third argument ends here, an explicit undefined included; only
      // leaving it out means no arguments.
      running.store(false, std::memory_order_release);
      return RaiseError("3rd argument must be javascript array or javascript object");
    }
  }
  // The task's thread uses the argument values while the starting run goes on.
  for (BmVariant* value : arguments) {
    if (value->kind == kKindObject && value->object != nullptr) LeaveCycleCollection(value->object);
  }
  if (argumentObject != nullptr) LeaveCycleCollection(argumentObject);
  startTick = platform::GetTickCount64();
  startTime = static_cast<uint64_t>(time(nullptr));
  // These copies belong to the run, so the script may change the settings meanwhile. logErrors_ is
  // true for RunAsync without ShowProgress, and false for inline calls or when progress is shown.
  runOnServer_ = runOnServer;
  logErrors_ = runAsync && !showProgress;
  logName_ = errorLogName;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    // The previous result goes before the start, so it cannot be read as this call's if the start
    // fails.
    ReleaseValueObject(result_);
    result_.SetUndefined();
  }

  if (runAsync) {
    int status = StartForCaller();
    // No Run will follow a failed start, so the claim is given back here.
    if (status != 0) running.store(false, std::memory_order_release);
    return status;
  }
  BmVariant value;
  int status = PerformCall(&value);
  {
    // The task keeps the value for Result, and the caller gets a held copy only on success. A
    // failure is returned as the status rather than recorded in errorStatus_.
    std::lock_guard<std::mutex> guard(stateLock_);
    result_ = std::move(value);
    if (status == 0) CopyHeld(result, result_);
  }
  running.store(false, std::memory_order_release);
  return status;
}

int JsBackgroundTask::PerformCall(BmVariant* value) {
  if (runOnServer_) {
    return CallRemoteMethod(libraryName, methodName, arguments, argumentObject, value);
  }
  return CheckRemoteMethodCall(libraryName, methodName, false, arguments, argumentObject, nullptr,
                               value);
}

void JsBackgroundTask::Run() {
  // Lives until Run returns, so the call, the error lookup and the logging all happen within it.
  const RunAsCaller caller(this);
  BmVariant value;
  const int status = PerformCall(&value);
  // The error details belong to the current thread and must be fetched here, on the thread that
  // made the call. They may be null, in which case GetError builds an object from the status.
  BmErrorInfo* error = status != 0 ? GetThreadError(status) : nullptr;
  if (error != nullptr) error->AddRef();
  BmErrorInfo* replaced = nullptr;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    result_ = std::move(value);
    errorStatus_ = status;
    // Success leaves an older error_ in place; it stays hidden because GetError and GetErrorDesc
    // test errorStatus_ first.
    if (status != 0) {
      replaced = error_;
      error_ = error;
    }
  }
  // Released outside stateLock_, so nothing the release sets off runs under the lock.
  if (replaced != nullptr) replaced->Release();
  // Once running is clear the script may start the next call, which
  // rewrites the run settings: take what the log needs first.
  const bool log = status != 0 && status != kStatusCancelled && logErrors_;
  // A cancelled run keeps its status in errorStatus_ but writes no log line.
  const BmStr log_name = log ? logName_ : BmStr();
  // Everything above is published before a reader can see the run end.
  running.store(false, std::memory_order_release);
  if (log) LogFailure(log_name, status);
}

// Uses its parameters and no field of the task, since the next StartCall may already be rewriting
// the fields.
void JsBackgroundTask::LogFailure(const BmStr& log_name, int status) {
  const BmStr text = GetFailureUserText(status);
  WriteLogLine(log_name.Text(), text.Text(), kLogLevel);
}

void JsBackgroundTask::GetResult(BmVariant* out) {
  if (IsRunning()) {
    out->SetUndefined();
    return;
  }
  // A new call may start after the check above; the lock then ensures that the copy sees either
  // the old value or undefined, not a half-written one.
  std::lock_guard<std::mutex> guard(stateLock_);
  CopyHeld(out, result_);
}

int JsBackgroundTask::GetError(BmVariant* out) {
  std::lock_guard<std::mutex> guard(stateLock_);
  if (errorStatus_ == 0) {
    out->SetUndefined();
    return 0;
  }
  // Made on first request and kept, so later reads return the same object. If memory runs out,
  // error_ stays null and the next read tries again.
  if (error_ == nullptr) {
    error_ = BmErrorInfo::New(errorStatus_);
    if (error_ == nullptr) return kStatusOutOfMemory;
  }
  error_->AddRef();
  out->SetObject(error_);
  return 0;
}

BmStr JsBackgroundTask::GetErrorDesc() {
  std::lock_guard<std::mutex> guard(stateLock_);
  if (errorStatus_ == 0) return BmStr();
  // The detailed text is used only when the stored error carries the recorded status; otherwise
  // the general text of the status stands in, and no error object is made.
  if (error_ != nullptr && error_->code == errorStatus_) return error_->GetFullDesc();
  return GetStatusText(errorStatus_);
}

BmStr JsBackgroundTask::GetClassName() const { return BmStr::FromText("JsBackgroundTask"); }

int JsBackgroundTask::GetProperty(uint64_t atom, BmVariant* out) {
  return GetPropertyFromTable(getters, this, atom, out);
}

int JsBackgroundTask::SetProperty(uint64_t atom, const BmVariant& value) {
  return SetPropertyFromTable(setters, this, atom, value);
}

int JsBackgroundTask::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                                 const JsSourcePos& position, BmVariant* result) {
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool JsBackgroundTask::HasMember(uint64_t atom, bool* is_method) {
  // Setters need no lookup of their own, because each settable name also has a getter.
  return HasMemberInTables(getters, methods, atom, is_method);
}

int RegisterBackgroundTaskClass() {
  static std::once_flag once;
  // The tables are shared by all tasks, so they are filled once even if several threads register
  // together.
  std::call_once(once, [] {
    using T = JsBackgroundTask;
    T::getters.Add("ShowProgress", &GetFlag<&T::showProgress>);
    T::getters.Add("RunAsync", &GetFlag<&T::runAsync>);
    T::getters.Add("RunOnServer", &GetFlag<&T::runOnServer>);
    T::getters.Add("ShowCompletionMessage", &GetFlag<&T::showCompletionMessage>);
    T::getters.Add("MaxProgressLevels", &GetMaxProgressLevels);
    T::getters.Add("ErrorLogName", &GetErrorLogName);
    // This name and the five after it have no setter: they report the state of the run and are
    // read-only to script.
    T::getters.Add("IsRunning", &GetIsRunning);
    T::getters.Add("Result", &GetResultProperty);
    T::getters.Add("Error", &GetErrorProperty);
    T::getters.Add("ErrorDesc", &GetErrorDescProperty);
    T::getters.Add("Progress", &GetProgress);
    T::getters.Add("OptInnerProgress", &GetOptInnerProgress);
    T::setters.Add("ShowProgress", &SetFlag<&T::showProgress>);
    T::setters.Add("RunAsync", &SetFlag<&T::runAsync>);
    T::setters.Add("RunOnServer", &SetFlag<&T::runOnServer>);
    T::setters.Add("ShowCompletionMessage", &SetFlag<&T::showCompletionMessage>);
    T::setters.Add("MaxProgressLevels", &SetMaxProgressLevels);
    T::setters.Add("ErrorLogName", &SetErrorLogName);
    T::methods.Add("CallMethod", &CallMethodMethod);
    T::methods.Add("Kill", &Kill);
  });
  // Binding lies outside the once block, so every call binds the function and returns that status.
  // NewBackgroundTask also checks the environment for restriction itself.
  return BindGlobalFunction("BackgroundTask", CodeAccessClass::kUnrestricted, &NewBackgroundTask);
}
