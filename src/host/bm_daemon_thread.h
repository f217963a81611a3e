// BmDaemonThread: the thread that runs the server's main routine.
//
// One instance per process (GetDaemonThread), started by RunDaemonHost. Its
// Run reports the service as running (service mode), runs the server hook
// (daemon_host.h) until the main accept loop ends, clears serving, reports a
// failure, and then ends the main thread's wait: a quit event outside the
// service mode, the cleared daemon run flag in it.
#pragma once

#include <atomic>

#include "host/bm_thread.h"

class BmDaemonThread : public BmThread {
 public:
  BmStr GetClassName() const override { return BmStr::FromText("BmDaemonThread"); }
  void Run() override;

  // Set by RunDaemonHost before the thread starts; cleared when the server's
  // main routine returns. The console shell runs only while it is set.
  std::atomic<bool> serving{false};
  // Set by MarkServerStarted; cleared by RunDaemonHost before the start.
  std::atomic<bool> started{false};
  // The failure that ended the server's main routine (start-up included),
  // 0 after a clean stop; set before serving is cleared. The process's
  // exit code comes from it.
  std::atomic<int> failure{0};
};

// The process's daemon thread; never freed.
BmDaemonThread& GetDaemonThread();
