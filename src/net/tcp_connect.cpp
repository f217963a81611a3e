/*
 * Turns a host text into an address and port and opens a TCP connection to it. ConnectTcp does
 * both, through ResolveHostAddress and OpenTcpConnection, and words a failed connect for the user;
 * callers that classify failures themselves use the two steps directly.
 */
#include "net/tcp_connect.h"

#include <new>

#include "base/thread_error.h"
#include "base/ui_text.h"
#include "net/bm_tcp_conn.h"
#include "platform/tcp_socket.h"

uint64_t TcpReceiveCap = 10485760;
std::atomic<uint32_t> TcpDefaultConnTimeout{0};

namespace {

int (*host_lookup)(const char*, uint32_t*) = nullptr;

// Digits only, at least one, within a port's range.
bool ParsePortText(const char* text, uint16_t* port) {
  if (*text == 0) return false;
  uint32_t value = 0;
  for (const char* p = text; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<uint32_t>(*p - '0');
    // Checked after each digit, so value never exceeds 655359 and cannot overflow however long the
    // text is. "65536" fails at its last digit.
    if (value > 65535) return false;
  }
  *port = static_cast<uint16_t>(value);
  return true;
}

int LookupHost(const BmStr& name, uint32_t* address) {
  int code = host_lookup != nullptr ? host_lookup(name.Text(), address)
                                    : platform::LookupIPv4(name.Text(), address);
  if (code == 0) return 0;
  (void)RaiseError(platform::LookupErrorText(code).c_str());  // becomes the inner error
  BmStr message = FormatUiText("errors.host_xxx_not_found", name.Text());
  return RaiseUserErrorWithInner(message.Text(), 8);
}

}  // namespace

void SetHostLookupForTest(int (*lookup)(const char*, uint32_t*)) { host_lookup = lookup; }

// The static's initialiser runs once, even with several threads calling. It overwrites a
// TcpReceiveCap set before the first call; later values stay.
int EnsureWinsock() {
  // The receive cap is the only set-up a BSD socket layer needs.
  static const bool initialised = [] {
    TcpReceiveCap = 10485760;
    return true;
  }();
  (void)initialised;
  return 0;
}

int ResolveHostAddress(const BmStr& host, uint32_t* address, uint16_t* port) {
  BmStr name = host;
  uint64_t colon = 0;
  // "name:8080" splits at the last colon into "name" and 8080. Without a port pointer, the text
  // after the colon is dropped unchecked.
  if (host.FindLast(":", host.length, &colon)) {
    if (int status = name.AssignBytes(host.Text(), colon)) return status;
    if (port != nullptr && !ParsePortText(host.Text() + colon + 1, port)) return 13;
  } else if (port != nullptr) {
    *port = 0;
  }
  if (name.ParseIPv4(address) == 0) return 0;
  if (int status = EnsureWinsock()) return status;
  return LookupHost(name, address);
}

int OpenTcpConnection(uint32_t address, uint16_t port, BmTcpConn** connection, bool buffered) {
  *connection = nullptr;
  if (int status = EnsureWinsock()) return status;
  int fd = platform::kNoSocket;
  if (int error = platform::CreateTcpSocket(&fd)) return StatusFromErrno(error);
  auto* conn = new (std::nothrow) BmTcpConn(fd, buffered);
  // No object owns the socket yet, so it is closed by hand; once conn exists, the failure path
  // below releases conn instead.
  if (conn == nullptr) {
    (void)platform::CloseSocket(fd);
    return 5;
  }
  if (buffered) (void)platform::SetTcpNoDelay(fd);  // only a latency hint
  uint32_t timeout = TcpDefaultConnTimeout.load();
  // Set before connecting because on Linux a send time-out also limits the connect itself.
  if (timeout != 0) (void)platform::SetSocketTimeouts(fd, timeout);
  if (int error = platform::ConnectTcpSocket(fd, address, port)) {
    conn->Release();
    return StatusFromErrno(error);
  }
  *connection = conn;
  return 0;
}

int ConnectTcp(const BmStr& host, uint16_t default_port, BmTcpConn** connection, bool buffered) {
  *connection = nullptr;
  uint32_t address = 0;
  uint16_t port = 0;
  // Resolve failures go back unchanged, as an unknown host already has its own user message; only
  // a failed connect is wrapped below.
  if (int status = ResolveHostAddress(host, &address, &port)) return status;
  // Port 0 stands for "none given", so "name:0" also connects to default_port.
  int status = OpenTcpConnection(address, port != 0 ? port : default_port, connection, buffered);
  if (status == 0) return 0;
  BmStr message = FormatUiText("errors.unable_to_connect_to_host_xxx", host.Text());
  return RaiseUserErrorWithInner(message.Text(), status);
}
