/*
 * Wraps the BSD socket calls so that each failure comes back as a returned status instead of -1
 * and errno, with results handed over through pointers. A listener goes through CreateTcpSocket,
 * BindAndListen and AcceptTcp, a client through CreateTcpSocket and ConnectTcpSocket, and both
 * then share the send, receive and time-out calls. Byte order is converted only here. No
 * descriptor is remembered, so the caller still owns and closes its socket after a failed bind or
 * connect.
 */
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

namespace platform {
namespace {

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(address);
  sa.sin_port = htons(port);
  return sa;
}

}  // namespace

int CreateTcpSocket(int* fd) {
  *fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  return *fd < 0 ? errno : 0;
}

int BindAndListen(int fd, uint32_t address, uint16_t port, int backlog) {
  // A restarted server must be able to take its port back while old
  // connections linger in TIME_WAIT.
  int on = 1;
  (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa = MakeAddress(address, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return errno;
  return listen(fd, backlog) != 0 ? errno : 0;
}

int GetLocalPort(int fd, uint16_t* port) {
  sockaddr_in sa;
  socklen_t length = sizeof sa;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return errno;
  *port = ntohs(sa.sin_port);
  return 0;
}

int AcceptTcp(int fd, int* connection, uint32_t* peer_address, uint16_t* peer_port) {
  sockaddr_in sa;
  socklen_t length = sizeof sa;
  *connection = accept4(fd, reinterpret_cast<sockaddr*>(&sa), &length, SOCK_CLOEXEC);
  if (*connection < 0) return errno;
  *peer_address = ntohl(sa.sin_addr.s_addr);
  *peer_port = ntohs(sa.sin_port);
  return 0;
}

int ConnectTcpSocket(int fd, uint32_t address, uint16_t port) {
  sockaddr_in sa = MakeAddress(address, port);
  while (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int SetTcpNoDelay(int fd) {
  int on = 1;
  return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 ? errno : 0;
}

int SetSocketTimeout(int fd, int option, uint64_t ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  // tv_usec has to stay below one million, so only the remainder goes here: 1500 ms gives 1 s and
  // 500000 us. Zero ms gives a zero timeval, which the system takes as no time-out.
  tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
  return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0 ? errno : 0;
}

int SetSocketTimeouts(int fd, uint32_t ms) {
  const int status = SetSocketTimeout(fd, SO_RCVTIMEO, ms);
  return status != 0 ? status : SetSocketTimeout(fd, SO_SNDTIMEO, ms);
}

int ReceiveBytes(int fd, void* buffer, size_t n, size_t* count) {
  ssize_t got;
  do {
    // A signal that interrupts the call before any data came is no failure, so the call is
    // repeated.
    got = recv(fd, buffer, n, 0);
  } while (got < 0 && errno == EINTR);
  *count = got > 0 ? static_cast<size_t>(got) : 0;
  return got < 0 ? errno : 0;
}

int SendBytes(int fd, const void* data, size_t n, size_t* count) {
  ssize_t sent;
  do {
    sent = send(fd, data, n, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  *count = sent > 0 ? static_cast<size_t>(sent) : 0;
  return sent < 0 ? errno : 0;
}

int WaitSocketReadable(int fd, uint32_t ms, bool* ready) {
  *ready = false;
  pollfd entry{fd, POLLIN, 0};
  int result = poll(&entry, 1, static_cast<int>(ms));
  // A signal ends the wait early and looks like a time-out. A positive result also covers a
  // hang-up or socket error, so ready means that recv will not block, not that bytes are there.
  if (result < 0) return errno == EINTR ? 0 : errno;
  *ready = result > 0;
  return 0;
}

void ShutdownSocket(int fd) { (void)shutdown(fd, SHUT_RDWR); }

int CloseSocket(int fd) { return close(fd) != 0 ? errno : 0; }

void IgnoreBrokenPipeSignal() { (void)signal(SIGPIPE, SIG_IGN); }

int LookupIPv4(const char* host, uint32_t* address) {
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  // Asking for AF_INET alone is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int code = getaddrinfo(host, nullptr, &hints, &list);
  if (code != 0) return code;
  if (list == nullptr) return EAI_NONAME;
  *address = ntohl(reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(list);
  return 0;
}

std::string LookupErrorText(int code) { return gai_strerror(code); }

}  // namespace platform
