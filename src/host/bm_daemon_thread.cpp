#include "host/bm_daemon_thread.h"

#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "host/daemon_host.h"
#include "host/service_status.h"
#include "platform/stop_control.h"

void BmDaemonThread::Run() {
  // The instance was built before the process start id existed.
  stamp = ProcessStartId.load();
  if (GetDaemonRunMode() == RunMode::kService) ReportServiceStatus(kServiceRunning);
  int status = RunServer();
  if (status != 0 && status != 2) failure.store(status);
  serving.store(false);
  if (status != 0 && status != 2) {
    WriteLogLine("", GetFailureText(status).Text(), 255);
    HostOutputMode.store(2);
    LogStatus(status);
  }
  if (GetDaemonRunMode() == RunMode::kService) SetDaemonRunFlag(false);
  // Ends the windowless wait and the console shell's wait for a line; the
  // service's poll then sees the cleared run flag at once.
  platform::PostQuitEvent();
}

BmDaemonThread& GetDaemonThread() {
  // Held for the whole process: the running thread's reference comes and
  // goes, this one stays.
  static BmDaemonThread* thread = new BmDaemonThread();
  return *thread;
}
