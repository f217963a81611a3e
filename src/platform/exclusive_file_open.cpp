/*
 * Probes a file's advisory lock without waiting: it opens the file, tries an exclusive flock,
 * again after a signal, and closes the descriptor.
 */
#include "platform/exclusive_file_open.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

int ProbeExclusiveOpen(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    error = errno == EAGAIN ? EWOULDBLOCK : errno;
    break;
  }
  close(fd);  // also lets go of the lock
  return error;
}

}  // namespace platform
