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

uint64_t LuceneStartDelayMs = 1000;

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
std::shared_ptr<LuceneTaskState> task_state;

void LowerPriority() {
  const id_t tid = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, tid);
  if (errno == 0) (void)setpriority(PRIO_PROCESS, tid, current + kLowerPriorityBy);
}

void ReportFtiError(int status) {
  WriteHostMessage(StrConcatText("FTI error: ", GetFailureText(status)).Text());
  ClearThreadError();
}

// One provider's work with its application current.
int RunForProvider(LuceneStorage* provider) {
  PushCurrentApplication(provider->application);
  const int status = provider->ProcessQueuedJobs();
  PopCurrentApplication();
  return status;
}

class LuceneTask : public BmThread {
 public:
  explicit LuceneTask(std::shared_ptr<LuceneTaskState> state) : state_(std::move(state)) {
    SetDesc("LuceneTask");
  }
  void Run() override {
    const int status = Loop();
    if (status != 0 && status != 2) ReportFtiError(status);
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->ended = true;
    state_->ended_signal.notify_all();
  }

 private:
  int Loop() {
    LowerPriority();
    SleepUnlessStopped(LuceneStartDelayMs);
    while (!IsStopRequested()) {
      for (LuceneStorage* provider : LuceneStorageList()) {
        if (IsStopRequested()) return 2;
        if (int status = RunForProvider(provider)) return status;
      }
      SleepUnlessStopped(kPassPauseMs);
    }
    return 2;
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
  thread->Release();
}

bool LuceneThreadRunning() {
  std::lock_guard<std::mutex> guard(TaskLock());
  if (task_state == nullptr) return false;
  std::lock_guard<std::mutex> state_guard(task_state->lock);
  return !task_state->ended;
}
