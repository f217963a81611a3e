#include "web/head_gathering.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "net/bm_tcp_conn.h"
#include "platform/tick_clock.h"
#include "web/web_settings.h"

namespace {

// The most of a request head held while it is gathered: its request line
// and its header block at their longest. A longer one is its thread's to
// refuse.
constexpr uint64_t kHeadHoldLimit = 2 * 65536 + 4;

// Whether a new connection's first bytes (or its end) can be read now.
bool FirstBytesThere(const ConnectionWork& work) {
  char byte = 0;
  return recv(work.connection->socket(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
}

// A plain connection whose bytes the socket alone holds: its head can be
// gathered in the set. (A kept one's stream is the connection itself.)
bool GathersHead(const ConnectionWork& work) {
  return !work.https && !work.handshaking && work.connection != nullptr &&
         (work.session == nullptr || work.session == work.connection);
}

bool EndsWithVersion(const uint8_t* line, uint64_t length) {
  if (length != 0 && line[length - 1] == '\r') --length;
  constexpr uint64_t kTail = 9;  // " HTTP/1.x"
  return length > kTail && memcmp(line + length - kTail, " HTTP/1.", 8) == 0 &&
         (line[length - 1] == '0' || line[length - 1] == '1');
}

// Looks through the bytes held from work->headHeld on: true when a thread
// is to read them now, because the head is whole (an empty line after the
// request line) or its reader answers it anyway (a request line that is
// not one, a bare CR, a head past its longest).
bool HeadReady(const uint8_t* bytes, uint64_t length, ConnectionWork* work) {
  if (length >= kHeadHoldLimit) return true;
  // Its reader skips one empty line before a request.
  uint64_t start = 0;
  if (length != 0 && bytes[0] == '\n') start = 1;
  if (length > 1 && bytes[0] == '\r' && bytes[1] == '\n') start = 2;
  // Two bytes back: a line end may straddle what came before.
  for (uint64_t i = std::max(start, work->headHeld > 2 ? work->headHeld - 2 : 0); i < length; ++i) {
    if (bytes[i] == '\r' && i + 1 < length && bytes[i + 1] != '\n') return true;
    if (bytes[i] != '\n') continue;
    if (!work->headLineSeen) {
      work->headLineSeen = true;
      if (!EndsWithVersion(bytes + start, i - start)) return true;
    } else if (bytes[i - 1] == '\n' || (bytes[i - 1] == '\r' && bytes[i - 2] == '\n')) {
      return true;
    }
  }
  work->headHeld = length;
  return false;
}

}  // namespace

// Takes what a plain connection's socket holds into the connection: true
// when a thread is to serve it now (its head is whole, its end or a
// failure came, or it is not a connection whose head is gathered).
bool GatherHead(ConnectionWork* work) {
  if (!GathersHead(*work)) return true;
  BmTcpConn* connection = work->connection;
  for (;;) {
    uint64_t gained = 0;
    // The end or a failure: its thread meets it after the bytes held.
    if (connection->HoldAvailable(kHeadHoldLimit, &gained) != 0) return true;
    if (gained == 0) return false;
    if (HeadReady(connection->held_bytes(), connection->held_length(), work)) return true;
    // Once a head has begun, it has REQUEST-HEADER-TIMEOUT to be whole.
    if (work->headerDeadline == 0) {
      work->headerDeadline =
          platform::GetTickCount64() + GetServerSettings().requestHeaderTimeoutMs;
    }
    work->deadline = work->headerDeadline;
  }
}

// Whether a connection taken from the set (or just accepted) is to be
// served now; otherwise it goes back to wait.
bool ReadyToServe(ConnectionWork* work) {
  return GathersHead(*work) ? GatherHead(work) : FirstBytesThere(*work);
}

// Never waits: a peer that does not read gets nothing.
void TellHeadLate(int socket) {
  static constexpr char kAnswer[] =
      "HTTP/1.1 408 Request Timeout\r\nServer: QARSO\r\nConnection: close\r\n"
      "Content-Length: 0\r\n\r\n";
  (void)send(socket, kAnswer, sizeof kAnswer - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)shutdown(socket, SHUT_WR);
  // What else came is read away, so that the close does not reset the
  // connection before the answer is read.
  char drain[4096];
  while (recv(socket, drain, sizeof drain, MSG_DONTWAIT) > 0) {
  }
}
