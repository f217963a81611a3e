#include "host/process_entry.h"

#include <unistd.h>

#include <cstdio>

#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "host/bm_daemon_thread.h"
#include "host/bm_thread.h"
#include "host/command_line.h"
#include "host/console.h"
#include "host/daemon_host.h"
#include "host/dotnet_host.h"
#include "host/server_config.h"
#include "platform/stop_control.h"

namespace {

void ReportStartupFailure(int status) {
  WriteLogLine("", GetFailureText(status).Text(), 255);
  HostOutputMode.store(2);
  LogStatus(status);
}

}  // namespace

int InitDaemonHost() {
  SetProcessStartId();
  int status = 0;
  if (auto init = GetServerHooks().init_server_config) status = init(ProcessArgs());
  if (status == 2) return 2;
  if (status == 0 && GetServerIdentity().app_id.IsEmpty()) status = RaiseError("Empty app id");
  if (status != 0) {
    ReportStartupFailure(status);
    return status;
  }
  // The daemon's mark, which stands in for the window class and its window,
  // is made by RunDaemonHost outside the service mode (daemon_window.h).
  return 0;
}

namespace {

// The program's end with its exit code: with a hosted runtime in the
// process, whose threads keep running, or a daemon thread still in a start
// step the stop did not wait out, static destructors would race them (the
// crypto library's locks freed under a start step that uses them), so the
// streams are flushed and the process ends at once.
int ExitProgram(int code) {
  if (DotNetRuntimeRunning() || GetDaemonThread().serving.load()) {
    fflush(nullptr);
    _exit(code);
  }
  return code;
}

int RunProgram(int argc, const char* const* argv) {
  HostOutputMode.store(2);
  // Before any other thread exists, so that every thread leaves the two
  // signals to the handler.
  if (platform::InstallStopSignalHandlers() != 0) return 1;
  ProcessCommandLine() = CommandLineFromArgv(argc, argv);
  if (ParseCommandLine() != 0) return 1;
  RunMode mode = ProcessArgs().GetRunMode();
  SetDaemonRunMode(mode);

  int status = InitDaemonHost();
  if (status == 2) return 0;
  if (status != 0) return 1;

  if (mode == RunMode::kWindowless) {
    HostOutputMode.store(1);
    return RunDaemonHost() != 0 ? 1 : 0;
  }
  (void)AllocDaemonConsole();  // without a console, messages go wherever stdout goes
  HostOutputMode.store(2);
  if (mode == RunMode::kConsole) return RunDaemonHost() != 0 ? 1 : 0;
  DaemonServiceMain();
  return 0;
}

}  // namespace

int TarvoMain(int argc, const char* const* argv) { return ExitProgram(RunProgram(argc, argv)); }
