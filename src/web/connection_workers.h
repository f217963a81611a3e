// The threads that serve accepted connections.
//
// Each connection still has one transaction thread of its own for as long
// as it lasts; what changes is where the thread comes from. A transaction
// whose connection ended waits for the next connection the accept loop
// hands it, so that a new connection costs no thread start and finds its
// thread's heap warm. Waiting threads beyond "IDLE-CONNECTION-THREADS" end
// after half a second or so, and once connections stop coming for about a
// second the pool shrinks to a few (each waiting thread holds its stack
// and some heap pages). No
// more than "MAX-CONNECTION-THREADS" transactions live at once: the accept
// loop refuses a connection past that at once (ServeOrRefuse) instead of
// slowing its accepts for every client.
//
// Threads: the accept loops hand out work, the transactions take it; one
// lock guards the stack of idle transactions and the counts; the most
// recently idled one takes the next connection. An idle transaction waits in
// slices so that a stop request (its run flag) ends it within a second.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>

class BmTcpConn;
class KvTrans;

// The activity of a transaction thread that waits for a connection: the
// status page lists it as no request.
inline constexpr const char* kAwaitingConnectionActivity = "Waiting for a connection...";

struct ConnectionWork {
  BmTcpConn* connection = nullptr;  // one reference, passed to the taker
  uint32_t peerAddress = 0;
  bool https = false;
  SSL_CTX* tlsContext = nullptr;
};

inline constexpr int kConnectionCapReached = 11;

// 0 when an idle transaction took the work or a new one was started for
// it; kConnectionCapReached when the cap is reached (nothing was taken: the caller refuses the
// connection); 5 or the thread start's status otherwise.
[[nodiscard]] int HandConnectionToWorker(const ConnectionWork& work);

// On a transaction's thread once its connection ended: true with the next
// connection in *work, or false when the thread is to end (enough others
// wait already, or the server stops). Either way the thread is counted
// correctly afterwards.
bool AwaitNextConnection(ConnectionWork* work);

// What the status page and tests read.
struct ConnectionWorkerCounts {
  uint64_t live = 0;  // transactions started and not ended
  uint64_t idle = 0;  // of those, waiting for a connection
  uint64_t refused = 0;
};
ConnectionWorkerCounts GetConnectionWorkerCounts();

// The answer to a connection past the cap: a 503 with "Connection: close"
// on a plain connection (sent without waiting: a peer that does not read
// gets nothing), then the connection is closed; an HTTPS connection is
// just closed. Consumes the connection's reference.
void RefuseConnection(BmTcpConn* connection, bool https);
