#include "host/daemon_host.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "base/bm_alloc.h"
#include "base/runtime_hooks.h"
#include "host/bm_daemon_thread.h"
#include "host/bm_thread.h"
#include "host/console_shell.h"
#include "host/daemon_window.h"
#include "host/server_config.h"
#include "host/service_status.h"
#include "platform/stop_control.h"
#include "platform/tick_clock.h"
#include "util/global_settings.h"

namespace {

std::atomic<RunMode> run_mode{RunMode::kConsole};
std::mutex run_lock;
bool run_flag = false;  // guarded by run_lock

std::mutex exit_callbacks_lock;
std::vector<void (*)()>& ExitCallbacks() {
  static std::vector<void (*)()> callbacks;
  return callbacks;
}

std::mutex before_stop_lock;
std::vector<void (*)()>& BeforeStopSteps() {
  static std::vector<void (*)()> steps;
  return steps;
}

// One run of the before-stop steps, shared with their thread, which may
// outlive the stop sequence's wait.
struct BeforeStopRun {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;   // guarded by lock
  std::thread worker;  // touched by the stop sequence only
};

// Starts the registered steps on their own thread; none registered: done.
void StartBeforeStopSteps(const std::shared_ptr<BeforeStopRun>& run) {
  std::vector<void (*)()> steps;
  {
    std::lock_guard<std::mutex> guard(before_stop_lock);
    steps.swap(BeforeStopSteps());
  }
  if (!steps.empty()) {
    try {
      run->worker = std::thread([run, steps] {
        for (auto step : steps) step();
        std::lock_guard<std::mutex> guard(run->lock);
        run->done = true;
        run->finished.notify_all();
      });
      return;
    } catch (const std::system_error&) {
      // No thread to spare: the steps run here, unbounded, rather than not at all.
      for (auto step : steps) step();
    }
  }
  std::lock_guard<std::mutex> guard(run->lock);
  run->done = true;
}

// Waits at most ms for the steps; true (their thread joined) once they ended.
bool AwaitBeforeStopSteps(BeforeStopRun* run, int ms) {
  {
    std::unique_lock<std::mutex> guard(run->lock);
    if (!run->finished.wait_for(guard, std::chrono::milliseconds(ms),
                                [run] { return run->done; })) {
      return false;
    }
  }
  if (run->worker.joinable()) run->worker.join();
  return true;
}

const char* RunModeName(RunMode mode) {
  switch (mode) {
    case RunMode::kService:
      return "service";
    case RunMode::kWindowless:
      return "windowless";
    case RunMode::kConsole:
      break;
  }
  return "console";
}

// The least main routine: the start-up lines, then waiting for the stop.
int LeastRunServer() {
  const ServerIdentity& identity = GetServerIdentity();
  char line[512];
  const char* ini_path = GlobalSettings.GetValue("TARVO-INI-PATH");
  snprintf(line, sizeof line, "Tarvo server: %s mode, app %s, settings %s, code page %d",
           RunModeName(GetDaemonRunMode()), identity.app_id.Text(),
           ini_path != nullptr ? ini_path : "", static_cast<int>(ProcessCodePage));
  WriteLogLine("", line, 255);
  const AllocatorSettings& memory = GetAllocatorSettings();
  snprintf(line, sizeof line, "Memory: allocator %s, collector threshold %llu bytes",
           memory.mode == kAllocatorMimalloc ? "mimalloc" : "process heap",
           static_cast<unsigned long long>(memory.threshold));
  WriteLogLine("", line, 255);
  if (auto start = GetServerHooks().start_script_runtime) {
    if (int status = start()) return status;
  }
  MarkServerStarted();
  WriteLogLine("", "Server started.", 255);
  while (!IsStopRequested()) SleepUnlessStopped(60000);
  return 0;
}

// Nothing is consumed here: a stop signal or quit event that ends the wait
// is still there for the shell's own wait.
void WaitForServerStart() {
  const BmDaemonThread& daemon = GetDaemonThread();
  while (!daemon.started.load() && daemon.serving.load() && !platform::StopSignalReceived()) {
    usleep(10 * 1000);
  }
}

void MainThreadPhase() {
  switch (GetDaemonRunMode()) {
    case RunMode::kService:
      while (GetDaemonRunFlag()) {
        if (platform::WaitForMainThreadEvent(GetDaemonHostTimings().service_poll_ms, -1) ==
            platform::MainThreadEvent::kStopSignal) {
          DaemonServiceCtrlHandler(1);
        }
      }
      break;
    case RunMode::kWindowless:
      for (;;) {
        auto event = platform::WaitForMainThreadEvent(-1, -1);
        if (event == platform::MainThreadEvent::kStopSignal ||
            event == platform::MainThreadEvent::kQuit) {
          break;
        }
      }
      break;
    case RunMode::kConsole:
      WaitForServerStart();
      if (IsScriptShellRequested()) {
        RunScriptShell();
      } else {
        RunConsoleShell(STDIN_FILENO, stdout, GetDaemonThread().serving);
      }
      break;
  }
}

}  // namespace

ServerHooks& GetServerHooks() {
  static ServerHooks hooks;
  return hooks;
}

void MarkServerStarted() { GetDaemonThread().started.store(true); }

int RunServer() {
  if (auto fn = GetServerHooks().run_server) return fn();
  return LeastRunServer();
}

void StopServer() {
  if (auto fn = GetServerHooks().stop_server) return fn();
}

DaemonHostTimings& GetDaemonHostTimings() {
  static DaemonHostTimings timings;
  return timings;
}

void SetDaemonRunMode(RunMode mode) { run_mode.store(mode); }
RunMode GetDaemonRunMode() { return run_mode.load(); }
bool IsServiceMode() { return GetDaemonRunMode() == RunMode::kService; }

void SetDaemonRunFlag(bool value) {
  std::lock_guard<std::mutex> guard(run_lock);
  run_flag = value;
}

bool GetDaemonRunFlag() {
  std::lock_guard<std::mutex> guard(run_lock);
  return run_flag;
}

int AddBeforeStopStep(void (*step)()) {
  std::lock_guard<std::mutex> guard(before_stop_lock);
  try {
    BeforeStopSteps().push_back(step);
  } catch (const std::bad_alloc&) {
    return 5;
  }
  return 0;
}

int AddProcessExitCallback(void (*callback)()) {
  std::lock_guard<std::mutex> guard(exit_callbacks_lock);
  ExitCallbacks().push_back(callback);
  return 0;
}

void DaemonServiceMain() {
  // The stop control is the process's stop signals; without them the service
  // could not be stopped, so it does not run.
  if (platform::InstallStopSignalHandlers() != 0) return;
  SetServiceStatusRegistered(true);
  (void)RunDaemonHost();  // the service ends either way
}

void DaemonServiceCtrlHandler(uint32_t control) {
  if (!IsServiceStatusRegistered() || (control != 1 && control != 5)) return;
  ReportServiceStatus(kServiceStopPending);
  SetDaemonRunFlag(false);
}

int RunDaemonHost() {
  if (IsServiceMode()) {
    ReportServiceStatus(kServiceStartPending);
  } else if (int status = PublishDaemonWindow(GetServerIdentity().app_id)) {
    return status;
  }
  BmDaemonThread& daemon = GetDaemonThread();
  daemon.serving.store(true);
  daemon.started.store(false);
  daemon.failure.store(0);
  SetDaemonRunFlag(true);
  if (int status = daemon.Start()) {
    daemon.serving.store(false);
    if (!IsServiceMode()) WithdrawDaemonWindow(GetServerIdentity().app_id);
    return status;
  }
  MainThreadPhase();
  RunStopSequence();
  // A server that never started (or ended on a fault) must not look like a
  // clean stop to whoever started the process.
  return daemon.failure.load();
}

void RunStopSequence() {
  const DaemonHostTimings& timings = GetDaemonHostTimings();
  if (IsServiceMode()) ReportServiceStatus(kServiceStopPending);
  // Said before anything stops: no request begun after this line is
  // served, and whoever watches the log knows the stop has begun.
  if (auto announce = GetServerHooks().announce_stop) {
    announce();
  } else {
    WriteLogLine("", "Terminating...", 255);
  }
  auto steps = std::make_shared<BeforeStopRun>();
  StartBeforeStopSteps(steps);
  bool steps_ended = AwaitBeforeStopSteps(steps.get(), timings.before_stop_wait_ms);
  StopAllThreads();
  usleep(static_cast<useconds_t>(timings.stop_settle_ms) * 1000);
  uint64_t begin = platform::GetTickCount64();
  // The daemon thread too: a stop that came during start-up finds it
  // still in a start step (the hosted runtime's, say), which ends first.
  const BmDaemonThread& daemon = GetDaemonThread();
  while (platform::GetTickCount64() - begin < static_cast<uint64_t>(timings.stop_wait_ms) &&
         (GetThreadListCount() > 2 || daemon.serving.load())) {
    usleep(static_cast<useconds_t>(timings.stop_wait_step_ms) * 1000);
  }
  AllowStopSequenceLogging();
  if (!steps_ended && !AwaitBeforeStopSteps(steps.get(), timings.before_stop_wait_ms)) {
    // Its thread holds its own share of the run and ends with the process.
    steps->worker.detach();
    WriteLogLine("", "A step before the stop did not end; the stop goes on without it.", 255);
  }
  StopServer();
  std::vector<void (*)()> callbacks;
  {
    std::lock_guard<std::mutex> guard(exit_callbacks_lock);
    callbacks.swap(ExitCallbacks());
  }
  for (auto callback : callbacks) callback();
  if (IsServiceMode()) {
    ReportServiceStatus(kServiceStopped);
  } else {
    WithdrawDaemonWindow(GetServerIdentity().app_id);
  }
}
