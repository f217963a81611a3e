// Background method calls of the client API, kept per application so that
// a caller can poll, fetch and kill them by tracking id. The cluster
// services will own these lists; until then this is the narrow form the
// client API needs: a locked list of task references and the search by
// method name that also drops tasks ended long ago.
//
// The list holds one reference to every task in it. Tasks enter it when
// started and leave it when their final status has been read, when they
// ended more than five minutes before a search, or when their thread
// could not start.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/bm_object.h"
#include "base/ref.h"
#include "clientapi/method_runner_task.h"

class XmApplication;

using AsyncTaskRef = Ref<MethodRunnerTask>;

class AsyncTaskList : public BmObject {
 public:
  // Milliseconds of a monotonic clock; replaceable for tests.
  using Clock = std::function<uint64_t()>;

  AsyncTaskList();
  explicit AsyncTaskList(Clock clock) : clock_(std::move(clock)) {}

  BmStr GetClassName() const override { return BmStr::FromText("AsyncTaskList"); }

  // Sets the list's length, growing the capacity in steps of 16; 5 when
  // no memory is left.
  [[nodiscard]] int Resize(size_t length);
  // Stamps startTick and keeps a reference; 5 when no memory is left.
  [[nodiscard]] int Add(MethodRunnerTask* task);
  // The first task of the id, with a reference; null when none is listed.
  [[nodiscard]] AsyncTaskRef FindById(uint64_t tracking_id);
  // Drops the list's reference; later entries move down. False when the
  // task is not listed.
  bool Remove(MethodRunnerTask* task);
  // Publishes the end of a task under the list's lock: endTick, endTime,
  // resultStatus, then the running flag cleared last.
  void Finish(MethodRunnerTask* task, int status);
  [[nodiscard]] uint64_t Now() const { return clock_(); }

 protected:
  ~AsyncTaskList() override = default;

 private:
  friend int FindAsyncTasks(AsyncTaskList* list, const std::string& lib_name,
                            const std::string& method_name, std::vector<AsyncTaskRef>* out);
  void DropExpiredLocked(uint64_t now);

  Clock clock_;
  std::mutex mutex_;
  std::vector<AsyncTaskRef> tasks_;
};

// A task that ended this long ago is no longer listed nor kept.
constexpr uint64_t kAsyncTaskKeepMs = 300000;

// Drops tasks that ended more than five minutes ago, then collects every
// task of method_name whose library is empty or a part of lib_name:
// running ones first, each group oldest first. 0 or 5 (no memory).
[[nodiscard]] int FindAsyncTasks(AsyncTaskList* list, const std::string& lib_name,
                                 const std::string& method_name, std::vector<AsyncTaskRef>* out);

// The application's list, made on first use (null for a null application
// or when memory runs out). Borrowed: the application holds it. Tests may
// place a list with their own clock in app->asyncTasks beforehand.
AsyncTaskList* GetAppAsyncTaskList(XmApplication* app);

// A TrackingID text: "0x" and hexadecimal digits (either case), or decimal
// digits, the whole text; 0, or 13 when empty, malformed or too large.
[[nodiscard]] int ParseTrackingId(std::string_view text, uint64_t* id);
