// The accept loop of every listening port.
//
// RunTcpListener owns one listening socket for the length of the call and
// hands each accepted connection to the web server's listener procedure,
// which starts a request transaction on it. The loop never waits on its
// own account: admission under load is the procedure's (the web server
// refuses past its connection cap at once), so one busy moment does not
// slow the accepts of every client.
//
// Stopping: the loop installs CloseListenSocket as its thread's stop
// handler while it waits in accept; the handler shuts the socket down,
// which wakes accept, and the loop closes the socket on its way out (a
// close from the stopping thread could hit a descriptor number that was
// reused meanwhile).
//
// Socket options: Linux copies TCP_NODELAY, SO_RCVTIMEO and SO_SNDTIMEO
// from the listening socket to each accepted one, so the loop sets them
// once on the listening socket instead of once per connection, and tells
// each connection which time-outs it carries (BmTcpConn's inherited ones).
// A receive time-out on the listening socket also bounds accept's wait;
// that wake-up (EAGAIN) is retried at once.
//
// Shared accepts: a port run with share_accepts lets the threads that
// wait on epoll sets for connections' bytes accept from it too. Each set
// holds the listening socket exclusively (SyncSharedListenSockets), and the
// system wakes the first exclusive waiter that sleeps, in the order they
// were added; the loop re-adds its own wait behind every set that joined.
// So a thread that waits anyway takes the new connection (AcceptShared)
// and finds its first bytes in its own set, without waking the loop and
// then a second thread; the loop accepts only when no set's thread waits.
// A stopping loop withdraws its socket before closing it, so a late event
// never reaches a reused descriptor number.
//
// Accept errors: the transient ones of a loaded Linux server (EINTR,
// ECONNABORTED, EPROTO) are retried at once; running out of descriptors or
// buffers (EMFILE, ENFILE, ENOBUFS, ENOMEM) backs off 100 ms and retries.
// Any other error ends the loop and leaves the marker "NEED_RESTART" in
// the program's folder for the service manager.
#pragma once

#include <atomic>
#include <cstdint>

class BmObject;
class BmTcpConn;

// The web server's procedure for a new connection (its listenerProc): takes
// over the caller's reference on success; on failure the loop closes the
// connection. listener is the extra port's listener object or null.
using TcpListenerProc = int (*)(BmTcpConn* connection, uint32_t peer_address, uint16_t peer_port,
                                BmObject* listener);

// Time-outs in ms for every accepted socket; 0 leaves the system's none.
struct ListenSocketTimeouts {
  uint32_t receive_ms = 0;
  uint32_t send_ms = 0;
};

// Runs the loop on the calling thread. address 0 listens on every
// interface. listening (optional) is called once the port is bound and
// listens, before the first accept. 0 after a shutdown or a cleared run
// flag, 2 when stopped while waiting in accept, 3 when no socket can be
// had, else the mapped status of the bind, listen or accept error.
[[nodiscard]] int RunTcpListener(uint16_t port, uint32_t address, BmObject* listener,
                                 TcpListenerProc proc, void (*listening)() = nullptr,
                                 ListenSocketTimeouts timeouts = {}, bool share_accepts = false);

// The listening sockets that loops share at most at once; more run alone.
constexpr uint32_t kMaxSharedListeners = 16;

// What one epoll set holds of the shared listening sockets. One thread at
// a time syncs a view (the set's leader); any thread of the set may
// accept through it. A race between the two at worst leaves a socket out
// of the set until the next sync.
struct SharedListenView {
  std::atomic<uint64_t> version{0};  // of the table, when last synced
  std::atomic<uint64_t> generation[kMaxSharedListeners]{};  // what each slot holds in the set; 0 none
  // Tick ms: after an accept failure the set leaves accepts to the loop until then.
  std::atomic<uint64_t> retryAt{0};
};

// An event of a shared listening socket carries its slot + 1: small
// numbers, below any address.
inline bool IsSharedListenEvent(uint64_t data) {
  return data != 0 && data <= kMaxSharedListeners;
}

// Adds to the epoll set every shared listening socket it lacks (level
// triggered, exclusive); cheap when nothing changed.
void SyncSharedListenSockets(int epoll_fd, SharedListenView* view);

// Takes one connection from the socket an event named and hands it to its
// port's procedure as the loop would. False when there was none; after
// any failure other than "none waiting" the socket leaves the set for a
// while (a descriptor shortage would otherwise wake it without end).
bool AcceptShared(int epoll_fd, uint64_t event_data, SharedListenView* view);

// The stop handler of the loop's thread; the argument is the socket.
void CloseListenSocket(uint64_t socket);

// Test seams; null members use the real services.
struct TcpListenerTestHooks {
  void (*sleep_ms)(uint64_t ms) = nullptr;
  int (*accept_fault)() = nullptr;             // an errno to fail the next accept with, or 0
  void (*listening)(uint16_t port) = nullptr;  // told the bound port before the first accept
};
TcpListenerTestHooks& GetTcpListenerTestHooks();
