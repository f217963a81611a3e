// The threads that serve accepted connections.
//
// A connection has one transaction thread while it is read from and
// answered. Between two requests of a kept-alive connection, and before
// the first request of a new one, it waits without a thread in one of a
// few epoll sets (one per two processors, up to eight), as in an event loop:
// one thread at a time, the set's leader, waits on a set; when bytes come
// it leaves to serve them and, once done, takes whatever else of that set
// is ready without sleeping, and leads the set again when nothing is. So
// a busy server goes from one ready connection to the next without
// switching threads, and a connection that waits costs no thread. A
// connection the set cannot watch (bytes already read or written are held
// in its stream, or it carries a login of its own, as NTLM does) keeps its
// thread and waits on its socket as before.
//
// A request that takes long (a page waiting on a database, a slow client)
// must not hold up the other connections of its set: a watchdog thread
// looks over the sets every millisecond while connections are open, and
// hands a set whose thread has been serving for more than a millisecond
// to an idle thread, or to a new one. It also closes waiting connections
// past their deadline: by then the next request must have begun (what a
// thread waiting on the socket's receive time-out did).
//
// A plain connection's head is gathered in the set too: its bytes are
// taken as they come, held in the connection, and a thread serves it once
// the head is whole (or cannot be: too long, a malformed request line, a
// bare CR, the peer's end). So a client that sends half a head and stops
// holds no thread, only its place among the open connections, and the
// sweep ends it at REQUEST-HEADER-TIMEOUT. An HTTPS connection's bytes are
// records its thread must decrypt: its head is read on its thread.
//
// An answer that must wait (the pause after a refused login) waits in the
// set too, held in its connection, and the sweep sends it when due: a
// flood of refused logins holds no thread for the pause.
//
// No more than "MAX-CONNECTIONS-PER-ADDRESS" connections of one client
// address are open at once (0: no such cap): one client cannot take every
// place while others wait; one more is refused as past the cap.
//
// Threads come from a pool that keeps idle ones and their warm heaps.
// Idle threads that lead no set sleep in a stack in slices of half a
// second, so that a stop request (the run flag) ends them within a second;
// those beyond "IDLE-CONNECTION-THREADS" end after a slice, and once
// connections stop coming the pool shrinks to a few. No more than
// "MAX-CONNECTIONS" (by default "MAX-CONNECTION-THREADS") connections are
// open at once, waiting or served, nor more than "MAX-CONNECTION-THREADS"
// threads: the accept loop refuses a connection past that at once
// (ServeOrRefuse) instead of slowing its accepts for every client. A
// connection ready to be served while every thread serves waits in its
// set until one is free. When the server stops, its threads close the waiting
// connections.
//
// Threads: every open connection has a record of its place in the sets,
// made on the accept loop's thread and never freed (a record of an ended
// connection serves a later one). Parking, taking, leading and the counts
// are atomic; the lists of records and of idle threads are under one lock,
// taken once per connection, by the sweep and when a thread starts or
// stops waiting in the stack. A record's state word holds a generation,
// which each parking advances, and the events carry it: an event that was
// on its way when its connection was taken or closed finds another
// generation, or no waiting, and is dropped.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>

class BmTcpConn;
class TFile;
struct ConnectionRecord;

// The activity of a transaction thread that waits for a connection: the
// status page lists it as no request.
inline constexpr const char* kAwaitingConnectionActivity = "Waiting for a connection...";

// No application travels with it: the thread that takes the work chooses
// one for each request from that request's host.
struct ConnectionWork {
  // A new connection: one reference, passed to the taker. A kept one: the
  // socket's stream, kept alive by `session`.
  BmTcpConn* connection = nullptr;
  uint32_t peerAddress = 0;
  bool https = false;
  SSL_CTX* tlsContext = nullptr;
  // Set for a kept-alive connection between requests: the stream its
  // requests are read from (the connection or its TLS session), with one
  // reference; null for a new connection.
  TFile* session = nullptr;
  // The session is an HTTPS handshake waiting for the client's next
  // flight; `connection` then holds a reference of its own too.
  bool handshaking = false;
  uint64_t socketTimeoutMs = 0;  // the receive time-out its socket carries
  uint64_t readTimeoutMs = 0;    // the time-out of the next request line's reads
  uint64_t headerDeadline = 0;   // tick by which the next request's head is read
  // Tick by which the next request must begin (or, for a new connection,
  // its first bytes arrive).
  uint64_t deadline = 0;
  // Bytes of the next request's head already held in the connection and
  // looked through: a plain connection waits in its set, without a thread,
  // until its whole head is there.
  uint64_t headHeld = 0;
  bool headLineSeen = false;  // its request line is whole among them
  // Tick at which the answer held in the connection (a plain one) leaves;
  // until then the connection waits in the set unwatched. Then it waits
  // for its next request, or is closed with closeAfterSend.
  uint64_t sendAt = 0;
  bool closeAfterSend = false;
  // The connection's place in the set while it is open (null for one the
  // pool does not count).
  ConnectionRecord* record = nullptr;
};

inline constexpr int kConnectionCapReached = 11;

// 0 when the work was queued for a waiting thread or a new thread was
// started for it (or, on a pool thread that accepted the connection
// itself, taken by that thread because its first bytes are there);
// kConnectionCapReached when the cap is reached (nothing was taken: the
// caller refuses the connection); 5 or the thread start's status
// otherwise. first_wait_ms bounds the wait for the first bytes.
[[nodiscard]] int HandConnectionToWorker(const ConnectionWork& work, uint64_t first_wait_ms);

// On a transaction's thread once a request of a kept-alive connection was
// answered and nothing of the next one is held in its stream: the
// connection waits in the set until its next bytes come. True when it does
// (the caller must not touch it any more); false when it cannot (the
// server stops, or the set cannot take it): the caller keeps it.
bool ParkConnection(const ConnectionWork& work);

// On a transaction's thread right after it closed its connection: the
// connection stops counting against the caps at once, so that a client
// that connects again is not refused while this thread still logs the
// request and runs its finishing event. The thread waits next on the
// record's set.
void ReleaseClosedConnection(ConnectionRecord* record);

// On a transaction's thread once it is done with its connection: ended is
// the record of the connection it closed (null when it parked it, had
// none or released it already). True with the next work in *work, or
// false when the thread is to end (enough others wait already, or the
// server stops). Either way the thread is counted correctly afterwards.
bool AwaitNextConnection(ConnectionRecord* ended, ConnectionWork* work);

// On a transaction's thread about to do work that takes a while on its
// own processor (a TLS handshake step: key exchange and signature): the
// set it came from gets another leader now rather than at the watchdog's
// next look, so that the set's other connections are served beside it.
void ShareSetBeforeLongWork();

// What the status page and tests read.
struct ConnectionWorkerCounts {
  uint64_t live = 0;    // transaction threads started and not ended
  uint64_t idle = 0;    // of those, waiting for work
  uint64_t parked = 0;  // connections waiting without a thread
  uint64_t refused = 0;
  uint64_t longSteps = 0;  // steps announced by ShareSetBeforeLongWork: full TLS handshakes
};
ConnectionWorkerCounts GetConnectionWorkerCounts();

// The answer to a connection past the cap: a 503 with "Connection: close"
// on a plain connection (sent without waiting: a peer that does not read
// gets nothing), then the connection is closed; an HTTPS connection is
// just closed. Consumes the connection's reference.
void RefuseConnection(BmTcpConn* connection, bool https);
