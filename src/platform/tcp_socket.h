// TCP sockets over IPv4.
//
// Stands in for the Windows Sockets 1.1 calls of the network layer: BSD
// sockets, AF_INET only, addresses and ports in host byte order. Every
// function answers 0 or the errno of the failing call (name lookups: the
// getaddrinfo code, see LookupIPv4). Sends never raise SIGPIPE
// (MSG_NOSIGNAL). Closing a descriptor does not wake a thread blocked in
// accept or recv on it on Linux: a stopper calls ShutdownSocket first and
// leaves the close to the thread that owns the descriptor.
//
// No shared state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

inline constexpr int kNoSocket = -1;

// A new blocking stream socket in *fd.
[[nodiscard]] int CreateTcpSocket(int* fd);
// Binds to address:port (address 0: every interface) and listens.
[[nodiscard]] int BindAndListen(int fd, uint32_t address, uint16_t port, int backlog);
// The port a bound socket has (for listeners bound to port 0).
[[nodiscard]] int GetLocalPort(int fd, uint16_t* port);
// Waits for the next connection; the peer's address and port.
[[nodiscard]] int AcceptTcp(int fd, int* connection, uint32_t* peer_address, uint16_t* peer_port);
[[nodiscard]] int ConnectTcpSocket(int fd, uint32_t address, uint16_t port);
[[nodiscard]] int SetTcpNoDelay(int fd);
// Receive and send time-outs in milliseconds; a blocked call then fails
// with EAGAIN.
[[nodiscard]] int SetSocketTimeouts(int fd, uint32_t ms);
// One of them: option is SO_RCVTIMEO or SO_SNDTIMEO.
[[nodiscard]] int SetSocketTimeout(int fd, int option, uint64_t ms);
// One recv; *count 0 means the peer closed.
[[nodiscard]] int ReceiveBytes(int fd, void* buffer, size_t n, size_t* count);
// One send; *count is what the system took (possibly fewer than n).
[[nodiscard]] int SendBytes(int fd, const void* data, size_t n, size_t* count);
// Waits up to ms milliseconds for bytes (or the peer's end) to read: 0
// with *ready set when there are, 0 with it clear when the time ran out.
[[nodiscard]] int WaitSocketReadable(int fd, uint32_t ms, bool* ready);
// Breaks blocked calls on the socket from another thread.
void ShutdownSocket(int fd);
[[nodiscard]] int CloseSocket(int fd);

// Sets SIGPIPE to be ignored for the process: libraries that write to
// sockets with write(2) (libssl) then see EPIPE instead of a killed process.
void IgnoreBrokenPipeSignal();

// The first IPv4 address of a host name. 0, or a getaddrinfo code whose
// text LookupErrorText gives.
[[nodiscard]] int LookupIPv4(const char* host, uint32_t* address);
std::string LookupErrorText(int code);

}  // namespace platform
