// Which process is which, across processes.
//
// A process id alone is reused by the kernel; the id together with the
// process's start time (clock ticks since boot, from /proc/<pid>/stat)
// names one process for the life of the machine's current boot.
#pragma once

#include <cstdint>

namespace platform {

// False when no process of that id exists (or /proc cannot be read).
bool GetProcessStartTicks(int pid, uint64_t* ticks);

// True while the process that had that id and start time runs.
bool IsProcessRunning(int pid, uint64_t start_ticks);

}  // namespace platform
