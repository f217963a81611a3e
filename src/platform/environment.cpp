/*
 * Copies environment variables into the caller's buffer and reads the resident memory size from
 * /proc, working with stack buffers only.
 */
#include "platform/environment.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace platform {

bool GetEnvText(const char* name, char* buf, size_t cap) {
  if (cap == 0) return false;
  buf[0] = '\0';
  const char* value = std::getenv(name);
  if (value == nullptr) return false;
  // A longer value is cut to cap - 1 bytes, and the result is still true.
  size_t n = strnlen(value, cap - 1);
  memcpy(buf, value, n);
  buf[n] = '\0';
  return true;
}

bool GetWorkingSetBytes(uint64_t* bytes) {
  // /proc/self/statm: size resident shared text lib data dt, in pages.
  int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[128];
  ssize_t n = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  char* p = text;
  strtoull(p, &p, 10);  // total program size
  char* end = nullptr;
  unsigned long long resident = strtoull(p, &end, 10);
  // end stays at p when no second number follows.
  if (end == p) return false;
  long page = sysconf(_SC_PAGESIZE);
  *bytes = resident * static_cast<uint64_t>(page > 0 ? page : 4096);
  return true;
}

}  // namespace platform
