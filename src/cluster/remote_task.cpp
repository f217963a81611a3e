/*
 * Follows a method running on another server by polling it from a thread and mirroring its state
 * for scripts. StartPolling raises the running flag and starts the thread; Run then sleeps and
 * calls PollStatus until the flag falls. Each reply goes through ReadRemoteTaskStatus, which
 * either stores new progress levels with SetLevels or closes the task with End. Scripts read the
 * same state from their own threads, the outcome under stateLock_ and the levels under listLock,
 * and no method here holds both.
 */
#include "cluster/remote_task.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "base/status_code.h"
#include "base/thread_error.h"
#include "clientapi/remote_method_client.h"
#include "clientapi/soap_client_call.h"
#include "elements/elem_path.h"
#include "elements/xm_elem.h"
#include "util/xml_writer.h"

// Loaded anew before each sleep, so a change takes effect from the next round on.
std::atomic<uint32_t> RemoteTaskPollMs{500};

JsGetterTable RemoteTask::getters;
JsSetterTable RemoteTask::setters;
JsMethodTable RemoteTask::methods;

RemoteTask* RemoteTask::New(const RemoteServer& server, uint64_t tracking_id) {
  return new (std::nothrow) RemoteTask(server, tracking_id);
}

RemoteTask::~RemoteTask() {
  if (error_ != nullptr) error_->Release();
}

int RemoteTask::StartPolling() {
  // Raised before the thread exists: a store after the start could overwrite the false that a
  // quickly finished poll has written, and the task would look running for good.
  running.store(true, std::memory_order_release);
  const int status = StartForCaller();
  if (status != 0) running.store(false, std::memory_order_release);
  return status;
}

void RemoteTask::Run() {
  const RunAsCaller caller(this);
  do {
    // The sleep comes first, so with 500 ms the first question goes out about half a second after
    // the start.
    std::this_thread::sleep_for(std::chrono::milliseconds(RemoteTaskPollMs.load()));
    // Without this, the error fetched for a failed poll could be one left by an earlier call on
    // this thread.
    ClearThreadError();
    // One failed poll ends the task, with no retry: its status becomes the task's status, and End
    // clears the flag that the loop tests.
    if (int status = PollStatus()) End(status, GetThreadError(status));
  } while (IsRunning());
}

namespace {

// A progress level's fields, the same in a reply's levels and the script's
// progress objects.
template <typename From, typename To>
void CopyLevelFields(const From& from, To* to) {
  // Takes no lock itself; SetLevels and CopyLevel hold the lock of the shared level around it.
  to->taskName = from.taskName;
  to->activityName = from.activityName;
  to->itemCountSet = from.itemCountSet;
  to->itemCount = from.itemCount;
  to->currentIndexSet = from.currentIndexSet;
  to->currentItemIndex = from.currentItemIndex;
  to->currentItemName = from.currentItemName;
}

// One call about the remote task: "<TrackingID>" and the id as the server
// writes it.
void BeginTrackingCall(const RemoteServer& server, const char* operation, uint64_t id,
                       SoapClientCall* call) {
  server.BeginCall(operation, call);
  WriteClientApiTextElement(&call->body, "TrackingID", FormatXmlInteger(id, 2));
}

}  // namespace

int RemoteTask::PollStatus() {
  SoapClientCall call;
  BeginTrackingCall(server_, "GetAsyncMethodStatus", trackingId_, &call);
  // The reader must stay on the response element itself, since ReadClientApiReply reads that whole
  // element.
  if (int status = server_.PostCall(&call, true)) return status;
  XmElem* reply = nullptr;
  if (int status = ReadClientApiReply(&call, "GetAsyncMethodStatusResponse", &reply)) {
    return status;
  }
  const int status = ReadRemoteTaskStatus(this, reply);
  reply->Release();
  return status;
}

// Changes nothing in the task: the flag stays set until a later poll reports the end. The call is
// a local and server_ and trackingId_ are const, so this can run beside a poll on the task's
// thread.
int RemoteTask::Kill() {
  SoapClientCall call;
  BeginTrackingCall(server_, "KillAsyncMethod", trackingId_, &call);
  return server_.PostCall(&call, true);
}

void RemoteTask::End(int status, BmErrorInfo* error) {
  // The reference is taken before the old error is let go, so passing the object already kept is
  // harmless.
  if (error != nullptr) error->AddRef();
  BmErrorInfo* replaced = nullptr;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    status_ = status;
    replaced = error_;
    error_ = error;
  }
  // Released outside the lock, so that an error's destruction never runs under stateLock_.
  if (replaced != nullptr) replaced->Release();
  running.store(false, std::memory_order_release);
}

int RemoteTask::Status() {
  std::lock_guard<std::mutex> guard(stateLock_);
  return status_;
}

int RemoteTask::GetError(BmVariant* out) {
  std::lock_guard<std::mutex> guard(stateLock_);
  if (status_ == 0) {
    out->SetUndefined();
    return 0;
  }
  // Also reached while the task runs, as status_ is then 1: the object made for that status is
  // kept, and End replaces it later.
  if (error_ == nullptr) {
    error_ = BmErrorInfo::New(status_);
    if (error_ == nullptr) return kStatusOutOfMemory;
  }
  // One reference stays with the task, and this second one goes to the caller through *out.
  error_->AddRef();
  out->SetObject(error_);
  return 0;
}

BmStr RemoteTask::GetErrorDesc() {
  std::lock_guard<std::mutex> guard(stateLock_);
  if (status_ == 0) return BmStr();
  // A kept error describes the outcome only if its code matches. A killed task has status 2 and no
  // error object, so it gets the general text of status 2.
  if (error_ != nullptr && error_->code == status_) return error_->GetFullDesc();
  return GetStatusText(status_);
}

int RemoteTask::SetLevels(const std::vector<RemoteTaskLevel>& levels) {
  // Declared before the guard, hence destroyed after it.
  std::vector<Ref<JsTaskProgress>> dropped;  // released after the locks
  std::lock_guard<std::recursive_mutex> list_guard(listLock);
  try {
    // The list is brought to the right length first, then filled. With one level held and three
    // reported, two are appended; if the next reply has two, the last is dropped. Objects that
    // remain are reused, so a script holding one sees its fields change.
    while (levels_.size() < levels.size()) {
      Ref<JsTaskProgress> level = Ref<JsTaskProgress>::Adopt(JsTaskProgress::New(false));
      if (!level) return kStatusOutOfMemory;
      levels_.push_back(std::move(level));
    }
    while (levels_.size() > levels.size()) {
      dropped.push_back(std::move(levels_.back()));
      levels_.pop_back();
    }
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
  for (size_t i = 0; i < levels.size(); ++i) {
    JsTaskProgress* level = levels_[i].get();
    const RemoteTaskLevel& from = levels[i];
    std::lock_guard<std::recursive_mutex> level_guard(level->lock);
    CopyLevelFields(from, level);
  }
  return 0;
}

int RemoteTask::CopyLevel(bool innermost, JsTaskProgress** out) {
  *out = nullptr;
  std::lock_guard<std::recursive_mutex> list_guard(listLock);
  // A single level is the outermost one, which the other mode returns. For levels A, B and C,
  // innermost gives C and the other mode A.
  if (innermost && levels_.size() < 2) return 0;
  JsTaskProgress* copy = JsTaskProgress::New(false);
  if (copy == nullptr) return kStatusOutOfMemory;
  if (!levels_.empty()) {
    const JsTaskProgress& level = innermost ? *levels_.back().get() : *levels_.front().get();
    std::lock_guard<std::recursive_mutex> level_guard(level.lock);
    CopyLevelFields(level, copy);
  }
  *out = copy;
  return 0;
}

std::vector<Ref<JsTaskProgress>> RemoteTask::Levels() {
  std::lock_guard<std::recursive_mutex> list_guard(listLock);
  // The copied vector holds its own references, so the levels outlive a later SetLevels that drops
  // them.
  return levels_;
}

namespace {

int ReadLevel(XmElem* elem, RemoteTaskLevel* level) {
  if (int status = ReadReplyText(elem, "TaskName", &level->taskName)) return status;
  if (int status = ReadReplyText(elem, "ActivityName", &level->activityName)) return status;
  if (int status = ReadReplyInteger(elem, "ItemCount", &level->itemCount, &level->itemCountSet)) {
    return status;
  }
  if (int status = ReadReplyInteger(elem, "CurrentItemIndex", &level->currentItemIndex,
                                    &level->currentIndexSet)) {
    return status;
  }
  return ReadReplyText(elem, "CurrentItemName", &level->currentItemName);
}

int ReadEnd(XmElem* status_elem, int* status, BmErrorInfo** error) {
  BmStr code;
  if (int failure = ReadReplyText(status_elem, "ErrorCode", &code)) return failure;
  // The length is tested first, so memcmp never reads past a shorter text. The match is exact, and
  // it wins over any error text.
  if (code.length == 6 && memcmp(code.Text(), "killed", 6) == 0) {
    *status = kStatusCancelled;
    return 0;
  }
  BmStr text;
  if (int failure = ReadReplyText(status_elem, "ErrorText", &text)) return failure;
  // An empty error text means success, whatever other code the reply holds.
  if (text.IsEmpty()) {
    *status = 0;
    return 0;
  }
  *error = BmErrorInfo::New(8);
  if (*error == nullptr) return kStatusOutOfMemory;
  (*error)->message = text;
  *status = 8;
  return 0;
}

}  // namespace

int ReadRemoteTaskStatus(RemoteTask* task, XmElem* status_elem) {
  bool running = false;
  if (int status = ReadReplyBool(status_elem, "IsRunning", &running)) return status;
  if (!running) {
    int end_status = 0;
    BmErrorInfo* error = nullptr;
    if (int status = ReadEnd(status_elem, &end_status, &error)) return status;
    // End takes its own reference, so the one from ReadEnd is released right after.
    task->End(end_status, error);
    if (error != nullptr) error->Release();
    return 0;
  }
  // All levels are read before the task is touched, so a failure midway leaves its old levels in
  // place. A reply without "Progress" yields an empty list, which drops them all.
  std::vector<RemoteTaskLevel> levels;
  if (XmElem* progress = FindElemByPath(status_elem, "Progress")) {
    for (XmElem* level_elem : progress->Children) {
      RemoteTaskLevel level;
      if (int status = ReadLevel(level_elem, &level)) return status;
      levels.push_back(std::move(level));
    }
  }
  if (int status = task->SetLevels(levels)) return status;
  // Only sets the flag; no polling thread is started here.
  task->running.store(true, std::memory_order_release);
  return 0;
}
