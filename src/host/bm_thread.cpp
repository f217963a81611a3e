/*
 * Carries a thread from Start through BmThreadEntry to Finish, and delivers stop requests to it.
 * Start and Finish bracket its time in the process-wide list, while a thread-local pointer lets
 * free functions such as IsStopRequested find the calling thread's object. A stop shows in the
 * thread's run flag or in the shutdown flag, and the sleep gate is notified after either changes.
 * An object whose stamp differs from ProcessStartId is not answered as the current thread, so its
 * run flag goes unread there.
 */
#include "host/bm_thread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <string>

#include "base/local_time.h"
#include "base/number_text.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "host/unique_id.h"
#include "platform/ole_class_registry.h"
#include "platform/os_thread.h"
#include "platform/thread_random.h"
#include "platform/tick_clock.h"
#include "util/date_text.h"

std::atomic<uint64_t> ProcessStartId{0};
std::atomic<bool> ThreadActivityHistoryOn{false};

namespace {

constexpr const char* kActivityLog = "thread-activity";
constexpr int kLogLevel = 255;

// Set by StopAllThreads; only ClearShutdownForTest clears it.
std::atomic<bool> shutdown_flag{false};
thread_local BmThread* current_thread = nullptr;

struct ThreadListState {
  std::recursive_mutex lock;
  TArray<BmThread*> list;
};

ThreadListState& State() {
  static ThreadListState* state = new ThreadListState;  // lives as long as any thread
  return *state;
}

std::vector<BmStr>& WatchedPatterns() {
  static std::vector<BmStr>* patterns = new std::vector<BmStr>;
  return *patterns;
}

// Sleepers wait here; a stop request notifies them after its flag change, so
// a sleeper that tests the flags under sleep_lock cannot miss it.
struct SleepGate {
  std::mutex lock;
  std::condition_variable wake;
};

SleepGate& Gate() {
  static SleepGate* gate = new SleepGate;
  return *gate;
}

// The empty locked block waits out a sleeper that has tested the flags but not yet begun to wait.
// Without it the notification could fall in between and be lost.
void WakeSleepers() {
  SleepGate& gate = Gate();
  { std::lock_guard<std::mutex> guard(gate.lock); }
  gate.wake.notify_all();
}

// The caller holds the list lock. A thread that was never listed is simply not found.
void RemoveFromList(BmThread* thread) {
  TArray<BmThread*>& list = State().list;
  for (uint64_t i = 0; i < list.count; ++i) {
    if (list[i] == thread) {
      list.Erase(i);
      return;
    }
  }
}

}  // namespace

BmThread::BmThread() {
  stamp = ProcessStartId.load();
  // The shift leaves the low 12 bits to the counter: 1000 ns and counter 5 give 1000 * 4096 + 5 =
  // 4096005.
  unique_id = (platform::GetSteadyNanoseconds() << 12) + TakeUniqueNumber();
}

BmThread::~BmThread() = default;

int BmThread::Start() {
  // Set before the thread exists, so Run does not begin with a stop left over from an earlier run.
  run_flag_.exchange(true);
  if (auto fn = GetThreadHooks().current_application) application = fn();
  ThreadListState& state = State();
  // Held until the return, so no other holder of the lock sees an entry that a failed creation
  // takes back.
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  // Without room in the list the thread runs unlisted; the shutdown flag
  // still reaches it.
  bool listed = state.list.Append(this) == 0;
  // Taken before creation, because the new thread may reach the Release in Finish at any moment
  // after it.
  AddRef();
  if (!platform::StartDetachedThread(&BmThreadEntry, this)) {
    if (listed) RemoveFromList(this);
    Release();  // the creator still holds its reference
    return 3;
  }
  return 0;
}

void BmThreadEntry(void* raw) {
  auto* thread = static_cast<BmThread*>(raw);
  current_thread = thread;
  uint64_t tid = platform::CurrentThreadId();
  thread->thread_id.store(tid);
  platform::SeedThreadRand(static_cast<uint32_t>(platform::GetTickCount64() + tid));
  thread->start_tick.store(platform::GetTickCount64());
  if (auto enter = GetThreadHooks().enter_application) enter(thread->application);
  thread->Run();
  if (thread->com_used) CoUninitialize();
  thread->Finish();
  // Finish may have deleted the object, so only the slot is touched here.
  current_thread = nullptr;
}

void BmThread::Finish() {
  uint64_t tick = 0;
  bool logging = false;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    tick = activity_tick_;
    logging = activity_logging_;
  }
  if (logging && tick != 0) WriteActivityLine(tick, "finished");
  if (!shutdown_flag.load()) {
    for (auto callback : exit_callbacks_) callback();
  }
  ClearThreadError();
  ThreadListState& state = State();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  RemoveFromList(this);
  // This may delete the object. The guard still held is on the process-wide list, not on the
  // object's own lock, so unlocking it afterwards is valid.
  Release();
}

void BmThread::WriteActivityLine(uint64_t old_tick, const char* what) {
  // With an old tick of 5000 and a clock of 5250 the line reads 250, a tab and the text; an old
  // tick of 0 gives 0.
  uint64_t elapsed = old_tick == 0 ? 0 : platform::GetTickCount64() - old_tick;
  std::string line = std::to_string(elapsed);
  line += '\t';
  line += what;
  WriteLogLine(kActivityLog, line.c_str(), kLogLevel);
}

void BmThread::SetDesc(const char* text) {
  bool logging;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    desc_.AssignText(text);
    if (!activity_logging_) {
      for (const BmStr& pattern : WatchedPatterns()) {
        if (desc_.MatchesPattern(pattern.Text())) {
          activity_logging_ = true;
          break;
        }
      }
    }
    // Read after the pattern test, so the description that switches logging on is itself logged.
    logging = activity_logging_;
  }
  if (logging) {
    std::string line = "-\t";
    line += text;
    WriteLogLine(kActivityLog, line.c_str(), kLogLevel);
  }
}

void BmThread::SetActivityName(const char* text, bool log) {
  uint64_t old_tick;
  bool logging;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    activity_name_.AssignText(text);
    // The old tick is saved before it is replaced: the line for a new activity carries the time
    // since the previous change, not its own duration.
    old_tick = activity_tick_;
    uint64_t now = platform::GetTickCount64();
    activity_tick_ = now;
    logging = activity_logging_;
    if (ThreadActivityHistoryOn.load()) {
      std::string line = FormatDateTime(GetCurDate(), 2, 2).Text();
      line += "\t(";
      line += old_tick == 0 ? std::string("0") : FormatUInt(now - old_tick, 0, true).Text();
      line += ")\t";
      line += text;
      line += "\r\n";
      // With the history on, the text grows by a line per activity until ResetActivity frees it.
      BmStr history = StrConcatText(activity_history_.Text(), BmStr::FromText(line.c_str()));
      activity_history_ = static_cast<BmStr&&>(history);
    }
  }
  if (log && logging) WriteActivityLine(old_tick, text);
}

void BmThread::ResetActivity() {
  uint64_t old_tick;
  bool logging;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    activity_name_.Free();
    old_tick = activity_tick_;
    uint64_t now = platform::GetTickCount64();
    activity_tick_ = now;
    request_tick = now;
    activity_history_.Free();
    logging = activity_logging_;
  }
  // Without an earlier tick there is no elapsed time to report, so a first reset writes nothing.
  if (logging && old_tick != 0) WriteActivityLine(old_tick, "reset");
}

void BmThread::RequestStop() {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Cleared before the handler runs, so whatever the handler wakes already sees the stop.
    run_flag_.exchange(false);
    if (stop_handler_ != nullptr) stop_handler_(stop_argument_);
  }
  WakeSleepers();
}

int BmThread::AddExitCallback(void (*callback)()) {
  // A callback added twice is called twice, and the entries stay for a later Start of the same
  // object.
  exit_callbacks_.push_back(callback);
  return 0;
}

BmStr BmThread::GetDesc() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return desc_;
}

BmStr BmThread::GetActivityName() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return activity_name_;
}

BmStr BmThread::GetActivityHistory() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return activity_history_;
}

void AdoptCurrentBmThread(BmThread* thread) {
  if (thread != nullptr) {
    thread->stamp = ProcessStartId.load();
    // An adopted object need not have gone through Start, and its clear run flag would read as a
    // stop request.
    if (!thread->run_flag_.load()) thread->run_flag_.store(true);
  }
  current_thread = thread;
}

BmThread* GetCurrentBmThread() {
  BmThread* thread = current_thread;
  // An object built before SetProcessStartId must be stamped again, as AdoptCurrentBmThread does,
  // to be answered here.
  if (thread != nullptr && thread->stamp == ProcessStartId.load()) return thread;
  return nullptr;
}

namespace {
// Per thread, so the permission does not reach the log lines of others.
thread_local bool stop_sequence_logs = false;
}  // namespace

bool IsLoggingStopped() { return !stop_sequence_logs && IsStopRequested(); }

void AllowStopSequenceLogging() { stop_sequence_logs = true; }

bool IsStopRequested() {
  if (shutdown_flag.load(std::memory_order_relaxed)) return true;
  BmThread* thread = GetCurrentBmThread();
  return thread != nullptr && !thread->IsRunFlagSet();
}

void StopAllThreads() {
  ThreadListState& state = State();
  {
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    // Set before the requests go out, so a thread woken by one finds the flag already set.
    shutdown_flag.exchange(true);
    for (BmThread* thread : state.list) thread->RequestStop();
  }
  // Reaches sleepers that no listed thread's request covers, even when the list is empty.
  WakeSleepers();
}

bool SetCurThreadStopHandler(void (*handler)(uint64_t), uint64_t argument) {
  BmThread* thread = GetCurrentBmThread();
  if (thread == nullptr) return true;
  // RequestStop clears the flag and calls the handler under this same lock. So a stop either came
  // first and the answer is false, or comes later and finds the new handler.
  std::lock_guard<std::recursive_mutex> guard(thread->lock_);
  bool run = thread->run_flag_.load();
  thread->stop_handler_ = handler;
  thread->stop_argument_ = handler != nullptr ? argument : 0;
  return run;
}

void SleepUnlessStopped(uint64_t ms) {
  if (ms == 0) return;
  SleepGate& gate = Gate();
  // Fixed once, so wake-ups meant for other threads do not lengthen the sleep.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> guard(gate.lock);
  // Steps of at most 500 ms: a run flag cleared without RequestStop is
  // still seen in time.
  while (!IsStopRequested()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    // An undisturbed sleep of 1200 ms waits 500, 500 and 200 ms.
    gate.wake.wait_until(guard, std::min(deadline, now + std::chrono::milliseconds(500)));
  }
}

void SetProcessStartId() {
  ProcessStartId.store((platform::GetSteadyNanoseconds() << 12) + TakeUniqueNumber());
}

std::recursive_mutex& ThreadListLock() { return State().lock; }

const TArray<BmThread*>& ThreadList() { return State().list; }

int GetThreadListCount() {
  std::lock_guard<std::recursive_mutex> guard(State().lock);
  return static_cast<int>(State().list.count);
}

void AddWatchedThreadPattern(const char* pattern) {
  WatchedPatterns().push_back(BmStr::FromText(pattern));
}

// Threads already logging go on doing so, since the patterns are consulted only in SetDesc.
void ClearWatchedThreadPatterns() { WatchedPatterns().clear(); }

ThreadHooks& GetThreadHooks() {
  static ThreadHooks hooks;
  return hooks;
}

// Run flags cleared by StopAllThreads stay clear; only the process-wide flag is undone.
void ClearShutdownForTest() { shutdown_flag.store(false); }
