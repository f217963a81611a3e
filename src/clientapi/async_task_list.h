// Background method calls of the client API, kept per application so that
// a caller can poll, fetch and kill them by tracking id. The cluster
// services will own these lists; until then this is the narrow form the
// client API needs: a record per task, a locked list and the search by
// method name that also drops tasks ended long ago.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct MethodRunnerTask {
  uint64_t trackingId = 0;  // MakeUniqueID(false)
  std::string libName;
  std::string methodName;
  // The login that started the task; only it (or an administrator) may
  // read or stop the task.
  std::string callerLogin;
  uint64_t startTick = 0;  // milliseconds, from the list's clock
  uint64_t endTick = 0;
  int resultStatus = 1;
  bool isRunning = true;
};

using AsyncTaskRef = std::shared_ptr<MethodRunnerTask>;

class AsyncTaskList {
 public:
  // Milliseconds of a monotonic clock; replaceable for tests.
  using Clock = std::function<uint64_t()>;

  AsyncTaskList();
  explicit AsyncTaskList(Clock clock) : clock_(std::move(clock)) {}

  // Sets the list's length, growing the capacity in steps of 16; 5 when
  // no memory is left.
  [[nodiscard]] int Resize(size_t length);
  // Stamps startTick and keeps a reference.
  [[nodiscard]] int Add(const AsyncTaskRef& task);
  [[nodiscard]] AsyncTaskRef FindById(uint64_t tracking_id);
  // Records the end of a task under the list's lock.
  void Finish(const AsyncTaskRef& task, int status);
  [[nodiscard]] uint64_t Now() const { return clock_(); }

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

// A TrackingID text: "0x" and hexadecimal digits (either case), or decimal
// digits, the whole text; 0, or 13 when empty, malformed or too large.
[[nodiscard]] int ParseTrackingId(std::string_view text, uint64_t* id);
