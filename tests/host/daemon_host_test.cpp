#include "host/daemon_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "host/bm_daemon_thread.h"
#include "host/bm_thread.h"
#include "host/service_status.h"
#include "platform/stop_control.h"
#include "support/log_capture.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex states_lock;
std::vector<int> states;
void RecordState(int state) {
  std::lock_guard<std::mutex> guard(states_lock);
  states.push_back(state);
}
std::vector<int> States() {
  std::lock_guard<std::mutex> guard(states_lock);
  return states;
}

int exit_calls = 0;
void CountExit() { ++exit_calls; }

// A listed thread that does not look at stop requests: it ends only when
// the test lets it go.
std::atomic<bool> stubborn_released{false};
class StubbornThread : public BmThread {
 public:
  void Run() override {
    while (!stubborn_released.load()) usleep(5 * 1000);
  }
};

class DaemonHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetDaemonHostTimings();
    DaemonHostTimings& t = GetDaemonHostTimings();
    t.service_poll_ms = 50;
    t.stop_settle_ms = 50;
    t.stop_wait_ms = 300;
    t.stop_wait_step_ms = 20;
    states.clear();
    exit_calls = 0;
    SetServiceStatusListener(&RecordState);
    platform::ResetStopControlForTest();
  }
  void TearDown() override {
    // Every thread of the test leaves the list before the next test.
    while (GetThreadListCount() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    GetDaemonHostTimings() = saved_;
    GetServerHooks() = {};
    SetServiceStatusListener(nullptr);
    SetServiceStatusRegistered(false);
    SetDaemonRunMode(RunMode::kConsole);
    ClearShutdownForTest();
    platform::ResetStopControlForTest();
    HostOutputMode.store(2);
  }
  DaemonHostTimings saved_;
};

TEST_F(DaemonHostTest, ServiceReportsItsStatesInOrderAndStopsOnTheControl) {
  SetDaemonRunMode(RunMode::kService);
  SetServiceStatusRegistered(true);
  ASSERT_EQ(AddProcessExitCallback(&CountExit), 0);
  ScopedLogCapture log;
  int result = -1;
  std::thread host([&] { result = RunDaemonHost(); });
  while (States().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  DaemonServiceCtrlHandler(4);  // not a stop control: nothing happens
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(States().size(), 2u);
  DaemonServiceCtrlHandler(1);
  host.join();
  EXPECT_EQ(result, 0);
  const std::vector<int> expected = {kServiceStartPending, kServiceRunning, kServiceStopPending,
                                     kServiceStopPending, kServiceStopped};
  EXPECT_EQ(States(), expected);
  EXPECT_EQ(exit_calls, 1);
  const std::vector<std::string> lines = log.TextsOf("");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Server started.");
  EXPECT_EQ(lines.back(), "Terminating...");

  RunStopSequence();  // the callbacks ran once and are gone
  EXPECT_EQ(exit_calls, 1);
}

TEST_F(DaemonHostTest, FailingServerEndsTheWindowlessProcess) {
  SetDaemonRunMode(RunMode::kWindowless);
  HostOutputMode.store(1);
  // Stands in for the web server (src/web), which sets the real hook in the program.
  GetServerHooks().run_server = [] { return RaiseError("Cannot bind the main port"); };
  ScopedLogCapture log;
  EXPECT_NE(RunDaemonHost(), 0);  // the process then exits with a failure code
  EXPECT_FALSE(GetDaemonThread().serving.load());
  EXPECT_EQ(HostOutputMode.load(), 2);  // failures switch host messages to the console
  const std::vector<std::string> lines = log.TextsOf("");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("Cannot bind the main port"), std::string::npos);
  EXPECT_EQ(lines.back(), "Terminating...");
  EXPECT_TRUE(States().empty());  // no service status outside the service mode
}

TEST_F(DaemonHostTest, StopSequenceWaitsBoundedForThreadsThatLinger) {
  struct Case {
    int stubborn;
    int wait_ms;  // the bound of the wait
  };
  // Two listed threads are left alone: the sequence returns long before a
  // bound it would otherwise wait out. A third keeps the wait going until
  // its bound, and the sequence then returns while all three still run.
  const Case cases[] = {{2, 120000}, {3, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stubborn);
    GetDaemonHostTimings().stop_wait_ms = c.wait_ms;
    stubborn_released = false;
    std::vector<StubbornThread*> threads;
    for (int i = 0; i < c.stubborn; ++i) {
      threads.push_back(new StubbornThread);
      ASSERT_EQ(threads.back()->Start(), 0);
    }
    auto begin = Clock::now();
    RunStopSequence();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
    EXPECT_GE(ms, 50);  // the settle time comes first
    if (c.stubborn == 2) {
      EXPECT_LT(ms, 60000);  // far below the bound, however busy the machine
    } else {
      EXPECT_GE(ms, 50 + c.wait_ms);
      EXPECT_EQ(GetThreadListCount(), c.stubborn);
    }
    stubborn_released = true;
    for (auto* thread : threads) thread->Release();
    while (GetThreadListCount() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ClearShutdownForTest();
  }
}

// The before-stop steps run once, in order, while no thread is asked to
// stop yet; the sequence waits for them only so long. A step still running
// then sees the stop like any thread: one that ends at the stop is waited
// for, one that does not is left behind with a log line.
std::mutex steps_lock;
std::vector<std::string> step_events;
void StepEvent(const std::string& event) {
  std::lock_guard<std::mutex> guard(steps_lock);
  step_events.push_back(event);
}
std::atomic<bool> stuck_step_released{false};
std::atomic<bool> stuck_step_ended{false};

TEST_F(DaemonHostTest, BeforeStopStepsRunFirstAndAreWaitedForWithinABound) {
  GetDaemonHostTimings().before_stop_wait_ms = 200;
  step_events.clear();
  ASSERT_EQ(AddBeforeStopStep([] { StepEvent(IsStopRequested() ? "first late" : "first"); }), 0);
  // Outlasts the first wait; ends at the stop, within the second.
  ASSERT_EQ(AddBeforeStopStep([] {
              while (!IsStopRequested()) usleep(5 * 1000);
              StepEvent("second at the stop");
            }),
            0);
  ASSERT_EQ(AddProcessExitCallback([] { StepEvent("exit callback"); }), 0);
  {
    ScopedLogCapture log;
    RunStopSequence();
    for (const std::string& line : log.TextsOf("")) {
      EXPECT_EQ(line.find("did not end"), std::string::npos) << line;
    }
  }
  const std::vector<std::string> expected = {"first", "second at the stop", "exit callback"};
  EXPECT_EQ(step_events, expected);
  ClearShutdownForTest();
  RunStopSequence();  // run once: nothing more
  EXPECT_EQ(step_events, expected);
  ClearShutdownForTest();

  // A step that the stop does not end either.
  ASSERT_EQ(AddBeforeStopStep([] {
              while (!stuck_step_released.load()) usleep(5 * 1000);
              stuck_step_ended = true;
            }),
            0);
  {
    ScopedLogCapture log;
    RunStopSequence();
    const std::vector<std::string> lines = log.TextsOf("");
    bool reported = false;
    for (const std::string& line : lines)
      reported = reported || line.find("did not end") != std::string::npos;
    EXPECT_TRUE(reported);
  }
  EXPECT_FALSE(stuck_step_ended.load());
  stuck_step_released = true;
  while (!stuck_step_ended.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace
