// The windowless daemon's identity: found and stopped by its name.
//
// Outside the service mode RunDaemonHost marks the process as the daemon of
// its application id for as long as it runs (the stand-in for the hidden
// daemon window, platform/daemon_marker.h), and the stop sequence removes
// the mark. Another process of the same user finds such a daemon with
// FindUserDaemonWindow and ends it with StopUserDaemon, which reaches that
// daemon alone: its stop signal runs the daemon's own stop sequence, as
// WM_QUIT ends the message loop of the system this stands in for. A daemon
// running as a service has no mark. Any thread.
#pragma once

#include "base/bm_str.h"
#include "platform/daemon_marker.h"

// What stands for the daemon window's handle: the process that runs it.
using DaemonWindow = platform::DaemonProcess;

// True with *window set when a daemon of that name runs.
bool FindUserDaemonWindow(const BmStr& daemon_name, DaemonWindow* window);

// Asks the daemon of that name to stop and does not wait for it. 0; "Daemon
// is not running" (8) when there is none (also when it ended meanwhile).
[[nodiscard]] int StopUserDaemon(const BmStr& daemon_name);

// Marks this process as the daemon of the name: 0, or 3 with a line in the
// default log naming the runtime folder when no mark can be made.
[[nodiscard]] int PublishDaemonWindow(const BmStr& daemon_name);
// Removes this process's mark (nothing when it has none).
void WithdrawDaemonWindow(const BmStr& daemon_name);
