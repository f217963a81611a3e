// The mark of a running daemon, found by its name from other processes.
//
// Stands in for the hidden window whose class ("bm_daemon_wnd_class_" and
// the application id) identifies a windowless or console daemon, and for
// posting it WM_QUIT. A daemon publishes a small file in the user's runtime
// folder holding its process id and the process's start time (ticks since
// boot, process_identity.h); another process of the same user finds it by
// the daemon name and asks it to stop with SIGTERM, the stop control of
// every run mode.
//
// A marker counts only while the process it names runs with the same start
// time: a marker left by a killed daemon, or one whose process id the
// kernel has given to another program, finds nothing and is never
// signalled. The runtime folder is $XDG_RUNTIME_DIR/tarvo, else
// <TMPDIR or /tmp>/tarvo-runtime-<uid>, private to the user
// (private_directory.h); markers of other users are out of reach, as their
// windows would be. Files: "daemon-<name>.pid" with the name's bytes other
// than letters, digits, '.', '_' and '-' written as %XX; content "<pid>
// <start ticks>\n", replaced atomically. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct DaemonProcess {
  int pid = 0;
  uint64_t start_ticks = 0;
};

// The runtime folder, made when missing. 0 or an errno value.
[[nodiscard]] int GetDaemonRuntimeFolder(std::string* folder);

// Marks this process as the daemon of that name (a marker of a process that
// no longer runs is replaced; a later daemon of the same name takes the
// mark). 0 or an errno value.
[[nodiscard]] int PublishDaemonMarker(const std::string& name);
// Removes the marker when it still names this process.
void WithdrawDaemonMarker(const std::string& name);

// The running daemon of that name; false when there is none.
bool FindDaemonMarker(const std::string& name, DaemonProcess* process);

// SIGTERM to the daemon, checked once more to be the same process (through
// a process descriptor, so the id cannot change hands in between). 0, ESRCH
// when it no longer runs, or another errno value.
[[nodiscard]] int SendDaemonStop(const DaemonProcess& process);

}  // namespace platform
