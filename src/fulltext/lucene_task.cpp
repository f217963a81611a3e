/*
 * Runs the background loop of the full-text providers and the handshake that ends it.
 * StartLuceneTask publishes the thread and a shared state block under TaskLock; the loop then
 * walks LuceneStorageList, first for marked rebuilds, then in queue passes until a stop. Run sets
 * ended last, and StopLuceneThread empties both globals before it waits for that flag, so a second
 * stop finds nothing to do.
 */
#include "fulltext/lucene_task.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/current_application.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "fulltext/lucene_storage.h"
#include "host/bm_thread.h"
#include "storage/xm_db.h"

uint64_t LuceneStartDelayMs = 1000;
uint64_t LuceneRetryPauseMs = 5000;

namespace {

constexpr uint64_t kPassPauseMs = 200;
constexpr int kLowerPriorityBy = 5;

// What the thread and its stop share; the thread keeps its own reference.
struct LuceneTaskState {
  std::mutex lock;
  std::condition_variable ended_signal;
  bool ended = false;
};

class LuceneTask;
std::mutex& TaskLock() {
  static std::mutex lock;
  return lock;
}
LuceneTask* task = nullptr;  // under TaskLock; one reference held
// Set and cleared together with task, under the same lock.
std::shared_ptr<LuceneTaskState> task_state;

void LowerPriority() {
  const id_t tid = static_cast<id_t>(syscall(SYS_gettid));
  // A priority of -1 is a valid answer of getpriority, so only errno tells a failure, and it must
  // be zero beforehand. A nice value of 0 becomes 5.
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, tid);
  if (errno == 0) (void)setpriority(PRIO_PROCESS, tid, current + kLowerPriorityBy);
}

void ReportFtiError(int status) {
  WriteHostMessage(StrConcatText("FTI error: ", GetFailureText(status)).Text());
  ClearThreadError();
}

// One provider's work with its application current.
int RunForProvider(LuceneStorage* provider, bool rebuild) {
  PushCurrentApplication(provider->application);
  const int status = rebuild ? provider->RunRebuild() : provider->ProcessQueuedJobs();
  PopCurrentApplication();
  return status;
}

class LuceneTask : public BmThread {
 public:
  explicit LuceneTask(std::shared_ptr<LuceneTaskState> state) : state_(std::move(state)) {
    SetDesc("LuceneTask");
  }
  void Run() override {
    Loop();
    // Changed under the lock, so a waiter between its test and its wait cannot miss the signal.
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->ended = true;
    state_->ended_signal.notify_all();
  }

 private:
  void Loop() {
    LowerPriority();
    SleepUnlessStopped(LuceneStartDelayMs);
    // The list is read again after each rebuild: a tenant may add providers.
    for (size_t i = 0; i < LuceneStorageList().size(); ++i) {
      if (IsStopRequested()) return;
      LuceneStorage* provider = LuceneStorageList()[i];
      if (provider->db->ftRebuild == 0) continue;
      const int status = RunForProvider(provider, true);
      // Status 2 ends the loop without a report; Run still marks the thread as ended.
      if (status == 2) return;
      if (status != 0) ReportFtiError(status);
    }
    while (!IsStopRequested()) {
      bool failed = false;
      for (LuceneStorage* provider : LuceneStorageList()) {
        if (IsStopRequested()) return;
        // One provider's failure does not cost the others their turn; it only lengthens the pause
        // after the pass.
        if (int status = RunForProvider(provider, false)) {
          ReportFtiError(status);
          failed = true;
        }
      }
      SleepUnlessStopped(failed ? LuceneRetryPauseMs : kPassPauseMs);
    }
  }

  std::shared_ptr<LuceneTaskState> state_;
};

}  // namespace

bool UsesHostedFullText() { return !LuceneStorageList().empty(); }

int StartLuceneTask() {
  if (LuceneStorageList().empty()) return 0;
  std::lock_guard<std::mutex> guard(TaskLock());
  if (task != nullptr) return 0;
  auto state = std::make_shared<LuceneTaskState>();
  auto* thread = new LuceneTask(state);
  if (int status = thread->Start()) {
    // Start has already taken back the running thread's reference, so this drops the last one.
    thread->Release();
    return status;
  }
  task = thread;
  task_state = state;
  return 0;
}

void StopLuceneThread() {
  LuceneTask* thread = nullptr;
  std::shared_ptr<LuceneTaskState> state;
  {
    // From here LuceneThreadRunning answers false, even while the wait below goes on without
    // TaskLock.
    std::lock_guard<std::mutex> guard(TaskLock());
    thread = task;
    state = task_state;
    task = nullptr;
    task_state.reset();
  }
  if (thread == nullptr) return;
  thread->RequestStop();
  {
    std::unique_lock<std::mutex> guard(state->lock);
    // A thread stuck in a managed call must not hold the process's stop.
    state->ended_signal.wait_for(guard, std::chrono::milliseconds(kLuceneStopWaitMs),
                                 [&] { return state->ended; });
  }
  // After a timed-out wait the thread still holds its own reference and state, so neither is freed
  // under it.
  thread->Release();
}

bool LuceneThreadRunning() {
  std::lock_guard<std::mutex> guard(TaskLock());
  if (task_state == nullptr) return false;
  std::lock_guard<std::mutex> state_guard(task_state->lock);
  return !task_state->ended;
}
