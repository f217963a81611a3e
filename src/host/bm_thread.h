// BmThread: the base of every long-lived thread of the server.
//
// A subclass implements Run. Start lists the thread in the process-wide
// thread list, takes one reference for the running thread and starts it;
// when Run returns the thread writes its "finished" activity line, runs its
// exit callbacks (unless the process is shutting down), leaves the list and
// drops that reference. Threads are never joined or killed: a stop request
// clears the run flag, calls the thread's stop handler and wakes every
// SleepUnlessStopped; loops poll IsStopRequested.
//
// Locks, in the order they may be nested: ThreadListLock, then one thread's
// own lock. A stop handler runs with the target thread's lock held; it must
// not block and must not take the thread-list lock.
//
// A BmThread is a BmObject: it starts with one reference (its creator's)
// and the last Release deletes it. The running thread's reference is
// released under the thread-list lock, so a thread seen in the list is
// alive. Its class name is that of BmObject unless a subclass answers its
// own.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "base/t_array.h"

class BmThread : public BmObject {
 public:
  BmThread();

  // The thread's work, on its own thread.
  virtual void Run() = 0;

  // 0 when the thread runs; 3 when the system cannot create it (the thread
  // is then neither listed nor referenced). A thread that finished may be
  // started again.
  [[nodiscard]] int Start();

  // Sets the description; when it matches a watched pattern, activity
  // logging is switched on for the rest of the thread's life.
  void SetDesc(const char* text);
  // Sets the current activity; with log, writes a "thread-activity" line
  // when activity logging is on.
  void SetActivityName(const char* text, bool log);
  // Between two requests of one connection.
  void ResetActivity();

  // Clears the run flag and calls the stop handler under the thread's lock,
  // then wakes every SleepUnlessStopped. Does not wait.
  void RequestStop();

  // Called once, in order, when Run has returned, unless the process is
  // shutting down.
  [[nodiscard]] int AddExitCallback(void (*callback)());

  bool IsRunFlagSet() const { return run_flag_.load(); }
  // Reads of the texts and ticks for the status page: copies under the lock.
  BmStr GetDesc() const;
  BmStr GetActivityName() const;
  BmStr GetActivityHistory() const;

  std::recursive_mutex& lock() const { return lock_; }

  uint64_t stamp = 0;
  std::atomic<uint64_t> thread_id{0};  // written by the thread as it begins
  std::atomic<uint64_t> start_tick{0};
  uint64_t request_tick = 0;
  uint64_t unique_id = 0;
  bool com_used = false;  // set by code that initialised COM here; undone at the end
  void* application = nullptr;  // the caller's application at Start

 protected:
  ~BmThread() override;
  // Sets the run flag again on a running thread, so that work that must
  // finish after a stop request (clean-up code) sees no stop.
  void RestoreRunFlag() { run_flag_.store(true); }

 private:
  friend void BmThreadEntry(void* thread);
  friend void AdoptCurrentBmThread(BmThread* thread);
  friend bool SetCurThreadStopHandler(void (*handler)(uint64_t), uint64_t argument);
  void Finish();
  void WriteActivityLine(uint64_t old_tick, const char* what);

  mutable std::recursive_mutex lock_;
  BmStr desc_;
  BmStr activity_name_;
  uint64_t activity_tick_ = 0;
  bool activity_logging_ = false;
  std::atomic<bool> run_flag_{false};
  void (*stop_handler_)(uint64_t) = nullptr;
  uint64_t stop_argument_ = 0;
  std::vector<void (*)()> exit_callbacks_;
  BmStr activity_history_;
};

// The thread procedure; never called directly.
void BmThreadEntry(void* thread);

// Makes thread the calling thread's object on a thread the process did not
// start (a hosted runtime's own threads calling back): stamped with the
// process start id and its run flag set, so GetCurrentBmThread answers it.
// Null clears the slot. The slot holds no reference.
void AdoptCurrentBmThread(BmThread* thread);

// The current thread's object, or null on a thread that is not a BmThread
// (or whose object predates the process start id).
BmThread* GetCurrentBmThread();

// True after StopAllThreads, or when the current BmThread's run flag is clear.
bool IsStopRequested();
// Whether the calling thread's log lines are dropped: as IsStopRequested,
// except on the thread that runs the stop sequence once it said so
// (AllowStopSequenceLogging), whose lines ("Terminating...", the flush's
// failures, "STOPPED") are the last record of the process.
bool IsLoggingStopped();
void AllowStopSequenceLogging();

// Asks every listed thread to stop and sets the shutdown flag for good.
// Nothing waits here.
void StopAllThreads();

// Installs (or with null removes) the current thread's stop handler and
// returns its run flag; true on a thread that is not a BmThread. A caller
// that gets false must not start its blocking wait.
bool SetCurThreadStopHandler(void (*handler)(uint64_t), uint64_t argument);

// Sleeps ms milliseconds unless a stop is requested for the calling thread;
// a stop request wakes the sleeper at once.
void SleepUnlessStopped(uint64_t ms);

// The process start id: the steady clock in nanoseconds times 4096 plus a
// counter value. Threads built afterwards carry it as their stamp.
extern std::atomic<uint64_t> ProcessStartId;
void SetProcessStartId();

// The thread list (start order) and its lock; read under the lock only.
std::recursive_mutex& ThreadListLock();
const TArray<BmThread*>& ThreadList();
int GetThreadListCount();

// The description patterns ('*' wildcards) whose threads log their activity
// to "thread-activity"; filled at start-up before threads run.
void AddWatchedThreadPattern(const char* pattern);
void ClearWatchedThreadPatterns();
// Threads keep an activity history while this is set.
extern std::atomic<bool> ThreadActivityHistoryOn;

// Services of higher layers that threads call; null means absent.
struct ThreadHooks {
  // The calling thread's application (kept by Start for the status page).
  void* (*current_application)() = nullptr;
  // Makes the kept application the new thread's own before it runs.
  void (*enter_application)(void* application) = nullptr;
};
ThreadHooks& GetThreadHooks();

// Test seam: forgets a StopAllThreads.
void ClearShutdownForTest();
