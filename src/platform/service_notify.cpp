/*
 * Sends one datagram to the socket named by the environment, opening and closing a descriptor for
 * each report.
 */
#include "platform/service_notify.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>

namespace platform {

int NotifyServiceManager(const char* text) {
  const char* path = getenv("NOTIFY_SOCKET");
  if (path == nullptr || *path == 0) return 0;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  size_t length = strlen(path);
  if (length >= sizeof(address.sun_path)) return ENAMETOOLONG;
  memcpy(address.sun_path, path, length);
  if (path[0] == '@') address.sun_path[0] = 0;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  // The size ends at the name's last byte: further zero bytes would count in an abstract name, so
  // "@abc" passes 4 bytes of sun_path.
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  int error = 0;
  if (sendto(fd, text, strlen(text), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), size) <
      0) {
    error = errno;
  }
  close(fd);
  return error;
}

}  // namespace platform
