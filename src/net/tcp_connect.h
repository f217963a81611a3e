// Host texts, name resolution and outgoing TCP connections.
//
// A host text is "name" or "name:port"; the name may be a dotted IPv4
// address, which is used without a lookup. Failures the user should read
// (unknown host, refused connect) are user errors (8) whose message comes
// from the UI texts "errors.host_xxx_not_found" and
// "errors.unable_to_connect_to_host_xxx"; the system's reason is the inner
// error.
//
// The process-wide values below are plain variables written during
// start-up (the settings reader sets the time-out from "TCP-CONN-TIMEOUT")
// and read by every connecting thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/bm_str.h"

class BmTcpConn;

// The largest number of bytes one receive asks for (set by EnsureWinsock).
extern uint64_t TcpReceiveCap;
// Receive and send time-out of outgoing connections in ms; 0 means none.
extern std::atomic<uint32_t> TcpDefaultConnTimeout;

// The network's one-time set-up; 0 (nothing on this platform can fail it).
[[nodiscard]] int EnsureWinsock();

// The IPv4 address (host byte order) of the host text, and with port set
// the port written in it (0 when none). 13 when a port is asked for and the
// text after the last ':' is not one or more digits; 8 (user error) when
// the name is unknown.
[[nodiscard]] int ResolveHostAddress(const BmStr& host, uint32_t* address, uint16_t* port);

// A connected BmTcpConn for the caller (one reference). TCP_NODELAY is set
// on buffered connections; the default time-out applies to both
// directions. A failure maps the socket error.
[[nodiscard]] int OpenTcpConnection(uint32_t address, uint16_t port, BmTcpConn** connection,
                                    bool buffered);

// Resolves the host text and connects to its port, or to default_port when
// the text names none. A failed connect is a user error (8) naming the
// whole host text.
[[nodiscard]] int ConnectTcp(const BmStr& host, uint16_t default_port, BmTcpConn** connection,
                             bool buffered);

// Test seam: replaces the name lookup (null restores the system's). The
// function answers 0 with the address or a lookup code.
void SetHostLookupForTest(int (*lookup)(const char* host, uint32_t* address));
