// Opening a file that no other program has open for writing.
//
// Stands in for opening a file with no sharing, which the system this was
// made for refuses while another program has the file open. Here the
// refusal is an exclusive advisory lock (flock(2)): a program that writes
// a file others wait for holds the lock from before the file has its name
// until the last byte is written, and the waiting side probes the lock
// without blocking. Programs that take no lock are not kept out.
#pragma once

#include <string>

namespace platform {

// Opens path for reading and writing (it must exist), takes the exclusive
// lock without waiting, and lets go of both at once. 0 when the lock was
// free, EWOULDBLOCK while another holds it, or the errno value of the
// open.
[[nodiscard]] int ProbeExclusiveOpen(const std::string& path);

}  // namespace platform
