/*
 * Tests the life of BmThread objects: start, thread list, stop requests, exit callbacks, activity
 * log and history, and the ids that tell current objects from stale ones. The creator holds one
 * reference and the running thread another, so a test starts a thread, waits until the count is
 * back to one, checks the results and only then calls Release. Bodies are lambdas run by FnThread,
 * which report through atomics or captured variables. The shutdown flag, watched patterns and
 * history switch are shared by the whole process, so the fixture resets them after each test.
 */
#include "host/bm_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ole_class_registry.h"
#include "support/log_capture.h"

namespace {

using Clock = std::chrono::steady_clock;

class FnThread : public BmThread {
 public:
  // The body gets the thread object itself, so it can set descriptions and activities or compare
  // itself with GetCurrentBmThread.
  explicit FnThread(std::function<void(FnThread*)> body) : body_(std::move(body)) {}
  void Run() override { body_(this); }

 private:
  std::function<void(FnThread*)> body_;
};

// Waits until only the creator's reference is left: the thread has finished.
// The ceiling is reached only when it never finishes.
bool WaitFinished(BmThread* thread) {
  auto deadline = Clock::now() + std::chrono::seconds(60);
  // The caller must still hold its own reference here; after Release the object may be gone and
  // the count could not be read.
  while (thread->RefCount() > 1) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class BmThreadTest : public ::testing::Test {
 protected:
  // Shutdown set by StopAllThreads outlasts the test that asked for it. Left on, it would make
  // threads of later tests see a stop at once and skip their exit callbacks.
  void TearDown() override {
    ClearWatchedThreadPatterns();
    ClearShutdownForTest();
    ThreadActivityHistoryOn.store(false);
  }
};

TEST_F(BmThreadTest, RunsListedAsCurrentThreadAndLeavesTheList) {
  std::atomic<bool> saw_itself{false};
  std::atomic<bool> listed{false};
  // Keeps the body running until the reference count has been checked; otherwise the thread could
  // end first and the count would already be 1 instead of 2.
  std::atomic<bool> release{false};
  auto* thread = new FnThread([&](FnThread* self) {
    saw_itself = GetCurrentBmThread() == self && !IsStopRequested();
    {
      // The list changes as threads start and end, so it is walked only under its lock.
      std::lock_guard<std::recursive_mutex> guard(ThreadListLock());
      for (BmThread* t : ThreadList()) listed = listed || t == self;
    }
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_EQ(thread->Start(), 0);
  EXPECT_EQ(thread->RefCount(), 2);  // the running thread holds one
  release = true;
  ASSERT_TRUE(WaitFinished(thread));
  EXPECT_TRUE(saw_itself);
  EXPECT_TRUE(listed);
  EXPECT_NE(thread->thread_id.load(), 0u);
  {
    std::lock_guard<std::recursive_mutex> guard(ThreadListLock());
    for (BmThread* t : ThreadList()) EXPECT_NE(t, thread);
  }
  // Not a BmThread: no current object, a stop handler cannot be installed.
  EXPECT_EQ(GetCurrentBmThread(), nullptr);
  // True comes back even though nothing is installed. A false answer is what a thread that was
  // already asked to stop gets, as RequestStopBeforeHandlerRefusesTheWait shows.
  EXPECT_TRUE(SetCurThreadStopHandler([](uint64_t) {}, 1));
  thread->Release();
}

TEST_F(BmThreadTest, StopWakesSleepersAndCallsStopHandlers) {
  constexpr int kThreads = 4;
  // Static, because the stop handler is a lambda without captures and can reach only variables of
  // static storage. It is set to 0 separately so that a repeated run starts afresh.
  static std::atomic<int> handler_calls;
  handler_calls = 0;
  std::vector<FnThread*> threads;
  std::atomic<int> asleep{0};
  std::vector<bool> saw_stop(kThreads, false);
  for (int i = 0; i < kThreads; ++i) {
    threads.push_back(new FnThread([&, i](FnThread*) {
      // The 1 given here comes back as arg, so each handler call adds one and four threads give 4
      // if each handler runs exactly once.
      EXPECT_TRUE(SetCurThreadStopHandler([](uint64_t arg) { handler_calls += arg; }, 1));
      ++asleep;
      // Far longer than the wait for the thread's end: only the stop ends it.
      SleepUnlessStopped(3600 * 1000);
      saw_stop[i] = IsStopRequested();
    }));
  }
  for (auto* t : threads) ASSERT_EQ(t->Start(), 0);
  while (asleep < kThreads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The counter goes up just before the sleep call, so a thread counted as asleep may not be
  // waiting yet; the pause lets it get there.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // into the wait
  StopAllThreads();
  EXPECT_TRUE(IsStopRequested());  // on every thread, this one included
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(WaitFinished(threads[i]));
    EXPECT_FALSE(threads[i]->IsRunFlagSet());
    EXPECT_TRUE(saw_stop[i]);
    threads[i]->Release();
  }
  EXPECT_EQ(handler_calls.load(), kThreads);
}

TEST_F(BmThreadTest, ShutdownSkipsExitCallbacksThatRunOtherwise) {
  static std::atomic<int> callbacks;
  callbacks = 0;
  for (bool shutdown : {false, true}) {
    SCOPED_TRACE(shutdown);
    // Comes before the thread is made and started, so the whole life of the second round's thread
    // falls within the shutdown.
    if (shutdown) StopAllThreads();  // with no thread listed, still sets the flag
    auto* thread = new FnThread([](FnThread*) {});
    ASSERT_EQ(thread->AddExitCallback([] { ++callbacks; }), 0);
    ASSERT_EQ(thread->Start(), 0);
    ASSERT_TRUE(WaitFinished(thread));
    thread->Release();
  }
  // The round without shutdown adds 1 and the round with it adds 0.
  EXPECT_EQ(callbacks.load(), 1);
}

// A thread whose COM-used flag is set takes its initialisation back as it
// ends, before its exit callbacks run; without the flag the entry leaves
// the thread's count alone.
TEST_F(BmThreadTest, ComIsUninitialisedAtTheEndOnlyWhenFlagged) {
  static std::atomic<int> count_at_exit;
  for (bool used : {true, false}) {
    SCOPED_TRACE(used);
    // The value -1 marks a callback that never ran, which neither expected result, 0 or 1, can be
    // mistaken for.
    count_at_exit = -1;
    auto* thread = new FnThread([used](FnThread* self) {
      (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      self->com_used = used;
    });
    ASSERT_EQ(thread->AddExitCallback([] { count_at_exit = GetOleInitCount(); }), 0);
    ASSERT_EQ(thread->Start(), 0);
    ASSERT_TRUE(WaitFinished(thread));
    // The body's CoInitializeEx raises the thread's count to 1. With the flag set it is back at 0
    // when the callback reads it; without the flag the callback still sees 1.
    EXPECT_EQ(count_at_exit.load(), used ? 0 : 1);
    thread->Release();
  }
}

TEST_F(BmThreadTest, RequestStopBeforeHandlerRefusesTheWait) {
  std::atomic<bool> stopped{false};
  // Starts as true so that the false checked at the end can only come from the handler call.
  std::atomic<bool> handler_answer{true};
  auto* thread = new FnThread([&](FnThread*) {
    while (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    handler_answer = SetCurThreadStopHandler([](uint64_t) {}, 0);
    SleepUnlessStopped(10000);  // returns at once: this thread was asked to stop
  });
  ASSERT_EQ(thread->Start(), 0);
  // The request must come before the stopped flag: the body spins on that flag, so it tries to
  // install its handler only once the stop is already pending.
  thread->RequestStop();
  stopped = true;
  ASSERT_TRUE(WaitFinished(thread));
  EXPECT_FALSE(handler_answer);
  EXPECT_FALSE(IsStopRequested());  // only that thread was stopped
  thread->Release();
}

TEST_F(BmThreadTest, WatchedThreadsLogTheirActivityOthersNothing) {
  ScopedLogCapture log;
  // Matches "report sales" but not "index build", so the first run must leave the log empty and
  // the second must not.
  AddWatchedThreadPattern("report *");
  auto run = [](const char* desc) {
    auto* thread = new FnThread([desc](FnThread* self) {
      self->SetDesc(desc);
      self->SetActivityName("query", true);
      // With false as second argument the activity gets no log line, which is why three lines are
      // expected and not four.
      self->SetActivityName("silent", false);
    });
    EXPECT_EQ(thread->Start(), 0);
    EXPECT_TRUE(WaitFinished(thread));
    thread->Release();
  };
  run("index build");
  EXPECT_TRUE(log.TextsOf("thread-activity").empty());
  run("report sales");
  std::vector<std::string> lines = log.TextsOf("thread-activity");
  ASSERT_EQ(lines.size(), 3u);
  // A dash stands in the time column while no activity has been set yet; later lines have a number
  // there.
  EXPECT_EQ(lines[0], "-\treport sales");
  EXPECT_EQ(lines[1], "0\tquery");
  // The number before the tab depends on timing, so only the text from the tab on is compared. The
  // next check proves that nothing but digits precedes the tab.
  EXPECT_EQ(lines[2].substr(lines[2].find('\t')), "\tfinished");
  EXPECT_EQ(lines[2].find_first_not_of("0123456789"), lines[2].find('\t'));
  EXPECT_EQ(log.All()[0].level, 255);
}

TEST_F(BmThreadTest, LaterMatchingDescSwitchesLoggingOnForGood) {
  ScopedLogCapture log;
  AddWatchedThreadPattern("*watch*");
  auto* thread = new FnThread([](FnThread* self) {
    self->SetDesc("plain");
    // The first description that matches turns logging on, so "plain" before it leaves no line and
    // "plain again" after it does.
    self->SetDesc("to watch");
    self->ResetActivity();         // no activity before: no line
    self->SetDesc("plain again");  // stays on
    self->SetActivityName("a", true);
    self->ResetActivity();
  });
  ASSERT_EQ(thread->Start(), 0);
  ASSERT_TRUE(WaitFinished(thread));
  std::vector<std::string> lines = log.TextsOf("thread-activity");
  // The five lines are two descriptions, the activity, its reset and the end of the thread. The
  // first ResetActivity adds none.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "-\tto watch");
  EXPECT_EQ(lines[1], "-\tplain again");
  EXPECT_EQ(lines[2].substr(lines[2].find('\t')), "\ta");
  EXPECT_EQ(lines[3].substr(lines[3].find('\t')), "\treset");
  EXPECT_EQ(lines[4].substr(lines[4].find('\t')), "\tfinished");
  thread->Release();
}

TEST_F(BmThreadTest, HistoryLinesWhileTheSwitchIsOn) {
  ThreadActivityHistoryOn.store(true);
  auto* thread = new FnThread([](FnThread* self) {
    // The false argument keeps an activity out of the log only; the history records it all the
    // same.
    self->SetActivityName("first", false);
    self->SetActivityName("second", false);
  });
  ASSERT_EQ(thread->Start(), 0);
  ASSERT_TRUE(WaitFinished(thread));
  std::string history = thread->GetActivityHistory().Text();
  // "<date time>\t(<ms since the last activity>)\t<name>\r\n" per activity.
  size_t first_end = history.find("\t(0)\tfirst\r\n");
  ASSERT_NE(first_end, std::string::npos) << history;
  EXPECT_GT(first_end, 10u);  // a date and time come first
  // Drops the first line with its two-character line end, so the search below sees only what
  // follows it.
  std::string second = history.substr(history.find("\r\n") + 2);
  EXPECT_NE(second.find(")\tsecond\r\n"), std::string::npos) << history;
  // The thread has ended, but the creator's reference keeps the object and its history usable from
  // here.
  thread->ResetActivity();
  EXPECT_TRUE(thread->GetActivityHistory().IsEmpty());
  thread->Release();
}

TEST_F(BmThreadTest, SleepWithoutStopUsesItsTime) {
  auto start = Clock::now();
  SleepUnlessStopped(0);
  SleepUnlessStopped(30);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
}

TEST_F(BmThreadTest, UniqueIdsAndStampsOfThreads) {
  auto* a = new FnThread([](FnThread*) {});
  auto* b = new FnThread([](FnThread*) {});
  EXPECT_NE(a->unique_id, b->unique_id);
  // The low 12 bits hold the counter and wrap: after 0xfff comes 0x1000, whose low 12 bits are 0.
  // Masking both sides keeps the check true across that wrap.
  EXPECT_EQ(b->unique_id & 0xfff, (a->unique_id + 1) & 0xfff);  // consecutive counter values
  // Neither thread was started, so the creator's reference is the only one to give back.
  a->Release();
  b->Release();
  // An object made before the process start id does not count as current.
  uint64_t saved = ProcessStartId.load();
  SetProcessStartId();
  EXPECT_NE(ProcessStartId.load(), saved);
  std::atomic<bool> current{true};
  auto* stale = new FnThread([&](FnThread*) { current = GetCurrentBmThread() != nullptr; });
  // Set before Start, so the body already runs with a stamp that differs from the new process
  // start id and finds no current object.
  stale->stamp = saved;
  ASSERT_EQ(stale->Start(), 0);
  ASSERT_TRUE(WaitFinished(stale));
  EXPECT_FALSE(current);
  stale->Release();
  // The start id is shared by the whole process, so the former value is put back.
  ProcessStartId.store(saved);
}

}  // namespace
