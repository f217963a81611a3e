// The daemon host: what the main thread does once the process has started.
//
// RunDaemonHost starts the daemon thread and keeps the main thread busy as
// the run mode asks, then runs the stop sequence:
//   service     polls the daemon run flag every service_poll_ms; a stop
//               signal (SIGTERM, SIGINT) is the service's STOP control and
//               goes through DaemonServiceCtrlHandler;
//   windowless  waits for the daemon thread's end (its quit event) or a
//               stop signal;
//   console     runs the script shell when "X-SHELL-START" asks for it,
//               else the console shell over standard input, until "quit",
//               "exit", the end of input, a stop signal or the end of the
//               daemon thread.
// The stop sequence: stop pending (service), the before-stop steps, then
// StopAllThreads, a settle sleep, a bounded wait while more than two threads
// stay listed, the server's stop hook, the process exit callbacks once in
// order, stopped (service).
//
// The before-stop steps run once, in order, on a thread of their own while
// every other thread still runs, so a step may still talk to its peers (a
// client closing its session on a remote server). The sequence waits for
// them at most before_stop_wait_ms, then goes on; a step still running then
// sees the stop requests like any thread (its network waits end at the
// stop) and gets the same bound again after StopAllThreads before the
// sequence leaves it behind. A stop signal has arrived already when the
// steps run: a step that calls out must say so to the layer that looks at
// the signal.
//
// Everything here runs on the main thread except DaemonServiceCtrlHandler
// and the daemon thread's end, which touch the daemon run flag under its
// lock.
#pragma once

#include <cstdint>

#include "host/command_line.h"

// The server's main routine and its stop, set by the web server at start-up.
// Null runs the host's least forms: RunServer logs the banner and the memory
// settings, starts the script runtime (start_script_runtime, when set; its
// failure ends RunServer with its status), calls MarkServerStarted, logs
// "Server started." and waits until the thread is asked to stop; StopServer
// logs "Terminating...". A run_server of its own calls MarkServerStarted
// once it is ready to serve.
struct ServerHooks {
  // The configuration before start (settings files, identity, logs), run
  // by the process entry on the main thread before any other thread
  // exists; its status decides whether the process starts (2: end without
  // error). Null: nothing is configured, so the empty application id stops
  // the start.
  int (*init_server_config)(const CommandLineArgs& args) = nullptr;
  int (*run_server)() = nullptr;
  // The first word of a stop, at once when it begins ("Terminating...");
  // null: that line goes to the console log.
  void (*announce_stop)() = nullptr;
  void (*stop_server)() = nullptr;
  // Builds the script environments and registers every script class; set
  // by the program, which links the script library. Runs on the daemon
  // thread before any script does.
  int (*start_script_runtime)() = nullptr;
};
ServerHooks& GetServerHooks();

// The server's start-up is done. The console run mode holds its shells
// back until then (or until the server routine ends or a stop signal
// arrives), so that no console script runs while the script runtime is
// being built.
void MarkServerStarted();

// The server routines through their hooks, or the least forms.
[[nodiscard]] int RunServer();
void StopServer();

// The waits of the host in milliseconds; tests shorten them.
struct DaemonHostTimings {
  int service_poll_ms = 2000;
  int stop_settle_ms = 1000;
  int stop_wait_ms = 3000;
  int stop_wait_step_ms = 300;
  int script_shell_retry_ms = 1000;
  int script_shell_tries = 600;
  int before_stop_wait_ms = 5000;
};
DaemonHostTimings& GetDaemonHostTimings();

// The run mode chosen by the process entry; console until it is set.
void SetDaemonRunMode(RunMode mode);
RunMode GetDaemonRunMode();
// Set in service mode before the service starts; the listeners read it.
bool IsServiceMode();

// The daemon run flag, under the daemon run lock.
void SetDaemonRunFlag(bool value);
bool GetDaemonRunFlag();

// Adds a function called once at the end of the stop sequence. 0, or 5 when
// memory runs out.
[[nodiscard]] int AddProcessExitCallback(void (*callback)());

// Adds a step run once at the start of the stop sequence, before any thread
// is asked to stop (see above). 0, or 5 when memory runs out.
[[nodiscard]] int AddBeforeStopStep(void (*step)());

// The service entry: registers the status reports and the stop control and
// runs the host. The service arguments are not used.
void DaemonServiceMain();
// STOP (1) and SHUTDOWN (5) report stop pending and clear the daemon run
// flag; any other control, or no registered status, does nothing.
void DaemonServiceCtrlHandler(uint32_t control);

// 0 after a normal stop; the failure of the server's main routine when it
// failed to start or ended on a fault (after the stop sequence); the daemon
// thread's start status when it cannot be started (nothing is stopped then).
[[nodiscard]] int RunDaemonHost();

// The stop sequence alone.
void RunStopSequence();
