#include "platform/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace platform {

int GetRandomBytes(void* buf, size_t n) {
  auto* out = static_cast<uint8_t*>(buf);
  while (n > 0) {
    // Requests above 256 bytes may come back short, and a signal may
    // interrupt any request.
    ssize_t got = getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    out += got;
    n -= static_cast<size_t>(got);
  }
  return 0;
}

}  // namespace platform
