#include "net/tcp_listener.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>

#include "base/runtime_hooks.h"
#include "base/t_file.h"
#include "base/thread_error.h"
#include "host/bm_thread.h"
#include "host/disk_files.h"
#include "host/runtime_helpers.h"
#include "host/system_error_text.h"
#include "net/bm_tcp_conn.h"
#include "net/tcp_connect.h"
#include "platform/tcp_socket.h"
#include "platform/tick_clock.h"
#include "util/file_access.h"
#include "util/file_path.h"

namespace {

// The system's largest accept queue: a burst of connections waits there
// instead of being refused while the loop starts their threads.
constexpr int kListenBacklog = SOMAXCONN;
constexpr uint64_t kBackOffMs = 100;
// How long a set leaves a shared socket to its loop after a failed accept.
constexpr uint64_t kSharedRetryMs = 100;

TcpListenerTestHooks test_hooks;

enum class AcceptRetry { kNone, kAtOnce, kBackOff };

AcceptRetry ClassifyAcceptError(int error) {
  switch (error) {
    case EINTR:
    case EAGAIN:  // the listening socket's receive time-out ran out
    case ECONNABORTED:
    case EPROTO:
      return AcceptRetry::kAtOnce;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return AcceptRetry::kBackOff;
    default:
      return AcceptRetry::kNone;
  }
}

void Sleep(uint64_t ms) {
  if (test_hooks.sleep_ms != nullptr) {
    test_hooks.sleep_ms(ms);
  } else {
    SleepUnlessStopped(ms);
  }
}

// The service manager restarts the server when it finds this empty file.
void WriteRestartMarker() {
  BmStr path = JoinPath(GetAppDirectoryPath(), BmStr::FromText("NEED_RESTART"));
  TFile* file = nullptr;
  if (OpenFileStream(path, &file, kFileModeReadWrite, kFileCreate | kFileOpenExisting) != 0) return;
  uint64_t written = 0;
  if (file->Write("", 0, &written) == 0) (void)file->SetSize(0);
  (void)file->Close();  // a marker that cannot be written is not worth a second failure
}

int EndAfterAcceptError(int error) {
  WriteRestartMarker();
  BmStr text = GetErrnoText(error);
  char head[64];
  snprintf(head, sizeof head, "Unable to accept TCP connection: ERROR CODE %d  ", error);
  WriteLogLine("", StrConcatText(head, text).Text(), 255);
  return StatusFromErrno(error);
}

// What the listening socket passes on to every accepted one.
struct Inherited {
  bool no_delay = false;
  ListenSocketTimeouts timeouts;
};

bool SetTimeout(int fd, int option, uint32_t ms) {
  return platform::SetSocketTimeout(fd, option, ms) == 0;
}

// Only what was really set counts as inherited; the rest stays each
// connection's owner's to set.
Inherited SetListenSocketOptions(int fd, ListenSocketTimeouts timeouts) {
  Inherited inherited;
  inherited.no_delay = platform::SetTcpNoDelay(fd) == 0;
  if (timeouts.receive_ms != 0 && SetTimeout(fd, SO_RCVTIMEO, timeouts.receive_ms)) {
    inherited.timeouts.receive_ms = timeouts.receive_ms;
  }
  if (timeouts.send_ms != 0 && SetTimeout(fd, SO_SNDTIMEO, timeouts.send_ms)) {
    inherited.timeouts.send_ms = timeouts.send_ms;
  }
  return inherited;
}

void ServeConnection(int socket, uint32_t peer_address, uint16_t peer_port, BmObject* listener,
                     TcpListenerProc proc, const Inherited& inherited) {
  auto* conn = new (std::nothrow) BmTcpConn(socket, true);
  if (conn == nullptr) {
    (void)platform::CloseSocket(socket);
    return;
  }
  // Buffered writes leave at once on flush.
  if (!inherited.no_delay) (void)platform::SetTcpNoDelay(socket);
  conn->SetInheritedTimeouts(inherited.timeouts.receive_ms, inherited.timeouts.send_ms);
  int status = proc(conn, peer_address, peer_port, listener);
  if (status == 0) return;
  WriteLogLine("", StrConcatText("TCP listenerProc failed: ", GetFailureText(status)).Text(), 255);
  (void)conn->Close();  // the transaction never started; the peer just sees the end
}

// A listening socket that a loop shares. listener, proc and inherited are
// written before fd publishes them, and stay until the loop has
// withdrawn fd and seen no user left.
struct SharedSlot {
  std::atomic<int> fd{-1};
  std::atomic<uint64_t> generation{0};
  std::atomic<int> users{0};
  BmObject* listener = nullptr;
  TcpListenerProc proc = nullptr;
  Inherited inherited;
};

struct SharedTable {
  SharedSlot slots[kMaxSharedListeners];
  std::atomic<uint64_t> version{1};  // changes with every socket published or withdrawn
  std::atomic<uint64_t> joins{0};    // sets that added a socket: the loops queue up behind them
  std::mutex lock;                   // publishing and withdrawing
  uint64_t nextGeneration = 1;
};

SharedTable& Shared() {
  static auto* table = new SharedTable;  // sets may look after static destruction
  return *table;
}

// The slot's socket while the holder uses it; -1 once withdrawn. A loop
// closes its socket only when no holder is left.
class SlotUse {
 public:
  explicit SlotUse(SharedSlot& slot) : slot_(slot) {
    slot_.users.fetch_add(1, std::memory_order_seq_cst);
    fd_ = slot_.fd.load(std::memory_order_seq_cst);
  }
  ~SlotUse() { slot_.users.fetch_sub(1, std::memory_order_seq_cst); }
  SlotUse(const SlotUse&) = delete;
  SlotUse& operator=(const SlotUse&) = delete;
  int fd() const { return fd_; }

 private:
  SharedSlot& slot_;
  int fd_;
};

// The loop's side of a shared socket: its own exclusive wait, behind the
// sets that joined since it last queued up.
class SharedLoop {
 public:
  // Shares fd when a slot and the wait can be had; otherwise the loop
  // runs alone, blocking in accept as ever.
  void Join(int fd, BmObject* listener, TcpListenerProc proc, const Inherited& inherited) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) return;
    fd_ = fd;
    joins_ = Shared().joins.load(std::memory_order_relaxed);
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && QueueUp() && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
      if (Publish(listener, proc, inherited)) return;
      (void)fcntl(fd, F_SETFL, flags);
    }
    (void)close(epoll_);
    epoll_ = -1;
  }
  // Waits for a connection that no set's thread took (or for the stop
  // handler's shutdown); the accept after it may still find none.
  void Wait() {
    if (epoll_ < 0) return;
    const uint64_t joins = Shared().joins.load(std::memory_order_relaxed);
    if (joins != joins_) {
      joins_ = joins;
      (void)epoll_ctl(epoll_, EPOLL_CTL_DEL, fd_, nullptr);
      (void)QueueUp();  // failing, the wait below still ends on the stop's shutdown
    }
    epoll_event event{};
    (void)epoll_wait(epoll_, &event, 1, -1);
  }
  // Before the socket closes: no set reaches it any more.
  void Withdraw() {
    if (epoll_ < 0) return;
    SharedTable& table = Shared();
    SharedSlot& slot = table.slots[slot_];
    {
      // Under the lock, so that no loop takes the slot over while a
      // holder still reads this one's procedure.
      std::lock_guard<std::mutex> guard(table.lock);
      slot.fd.store(-1, std::memory_order_seq_cst);
      while (slot.users.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
      table.version.fetch_add(1, std::memory_order_release);
    }
    (void)close(epoll_);
    epoll_ = -1;
  }

 private:
  bool QueueUp() {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLEXCLUSIVE;
    return epoll_ctl(epoll_, EPOLL_CTL_ADD, fd_, &event) == 0;
  }
  bool Publish(BmObject* listener, TcpListenerProc proc, const Inherited& inherited) {
    SharedTable& table = Shared();
    std::lock_guard<std::mutex> guard(table.lock);
    for (uint32_t i = 0; i < kMaxSharedListeners; ++i) {
      SharedSlot& slot = table.slots[i];
      if (slot.fd.load(std::memory_order_relaxed) >= 0) continue;
      slot.listener = listener;
      slot.proc = proc;
      slot.inherited = inherited;
      slot.generation.store(table.nextGeneration++, std::memory_order_relaxed);
      slot.fd.store(fd_, std::memory_order_seq_cst);
      table.version.fetch_add(1, std::memory_order_release);
      slot_ = i;
      return true;
    }
    return false;
  }

  int epoll_ = -1;
  int fd_ = -1;
  uint32_t slot_ = 0;
  uint64_t joins_ = 0;
};

// One accept, retrying the errors a loaded server sees. 0 with a
// connection, 2 when the thread was stopped, or the errno that ends the
// loop (negated, so it cannot be mistaken for 2).
int AcceptNext(int fd, SharedLoop* shared, int* connection, uint32_t* peer_address,
               uint16_t* peer_port) {
  for (;;) {
    if (!SetCurThreadStopHandler(&CloseListenSocket, static_cast<uint64_t>(fd))) {
      (void)SetCurThreadStopHandler(nullptr, 0);
      return 2;
    }
    int error = test_hooks.accept_fault != nullptr ? test_hooks.accept_fault() : 0;
    if (error == 0) {
      shared->Wait();
      error = platform::AcceptTcp(fd, connection, peer_address, peer_port);
    }
    if (!SetCurThreadStopHandler(nullptr, 0)) {
      if (error == 0) (void)platform::CloseSocket(*connection);  // not served: we are stopping
      return 2;
    }
    if (error == 0) return 0;
    AcceptRetry retry = ClassifyAcceptError(error);
    if (retry == AcceptRetry::kNone) return -error;
    if (retry == AcceptRetry::kBackOff) Sleep(kBackOffMs);
  }
}

// Accepts until stopped: 0 after a shutdown, 2 when stopped while
// waiting, else the status of the accept error that ended it.
int AcceptUntilStopped(int fd, SharedLoop* shared, BmObject* listener, TcpListenerProc proc,
                       const Inherited& inherited) {
  for (;;) {
    int connection = platform::kNoSocket;
    uint32_t peer_address = 0;
    uint16_t peer_port = 0;
    int result = AcceptNext(fd, shared, &connection, &peer_address, &peer_port);
    if (result == 2) return 2;
    if (result < 0) return EndAfterAcceptError(-result);
    ServeConnection(connection, peer_address, peer_port, listener, proc, inherited);
    if (IsStopRequested()) return 0;
  }
}

}  // namespace

TcpListenerTestHooks& GetTcpListenerTestHooks() { return test_hooks; }

void CloseListenSocket(uint64_t socket) { platform::ShutdownSocket(static_cast<int>(socket)); }

void SyncSharedListenSockets(int epoll_fd, SharedListenView* view) {
  SharedTable& table = Shared();
  const uint64_t version = table.version.load(std::memory_order_acquire);
  const uint64_t retry_at = view->retryAt.load(std::memory_order_relaxed);
  // The clock only when a failed set waits to try again: this runs on the
  // way into every wait.
  if (view->version.load(std::memory_order_relaxed) == version &&
      (retry_at == 0 || platform::GetTickCount64() < retry_at)) {
    return;
  }
  view->version.store(version, std::memory_order_relaxed);
  view->retryAt.store(0, std::memory_order_relaxed);
  bool joined = false;
  for (uint32_t i = 0; i < kMaxSharedListeners; ++i) {
    SharedSlot& slot = table.slots[i];
    SlotUse use(slot);
    const uint64_t generation = slot.generation.load(std::memory_order_relaxed);
    if (use.fd() < 0 || view->generation[i].load(std::memory_order_relaxed) == generation) continue;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLEXCLUSIVE;
    event.data.u64 = i + 1;
    if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, use.fd(), &event) == 0 || errno == EEXIST) {
      view->generation[i].store(generation, std::memory_order_relaxed);
      joined = true;
    } else {
      view->retryAt.store(platform::GetTickCount64() + kSharedRetryMs, std::memory_order_relaxed);
    }
  }
  if (joined) table.joins.fetch_add(1, std::memory_order_relaxed);
}

bool AcceptShared(int epoll_fd, uint64_t event_data, SharedListenView* view) {
  if (!IsSharedListenEvent(event_data)) return false;
  const auto index = static_cast<uint32_t>(event_data - 1);
  SharedSlot& slot = Shared().slots[index];
  SlotUse use(slot);
  if (use.fd() < 0) return false;  // withdrawn: its close takes it out of every set
  int connection = platform::kNoSocket;
  uint32_t peer_address = 0;
  uint16_t peer_port = 0;
  const int error = platform::AcceptTcp(use.fd(), &connection, &peer_address, &peer_port);
  if (error == 0) {
    ServeConnection(connection, peer_address, peer_port, slot.listener, slot.proc, slot.inherited);
    return true;
  }
  // Taken by another waiter, or gone before it could be had.
  if (ClassifyAcceptError(error) == AcceptRetry::kAtOnce) return false;
  (void)epoll_ctl(epoll_fd, EPOLL_CTL_DEL, use.fd(), nullptr);
  view->generation[index].store(0, std::memory_order_relaxed);
  view->retryAt.store(platform::GetTickCount64() + kSharedRetryMs, std::memory_order_relaxed);
  return false;
}

int RunTcpListener(uint16_t port, uint32_t address, BmObject* listener, TcpListenerProc proc,
                   void (*listening)(), ListenSocketTimeouts timeouts, bool share_accepts) {
  if (EnsureWinsock() != 0) return 3;
  int fd = platform::kNoSocket;
  if (platform::CreateTcpSocket(&fd) != 0) return 3;
  if (int error = platform::BindAndListen(fd, address, port, kListenBacklog)) {
    (void)platform::CloseSocket(fd);
    return StatusFromErrno(error);
  }
  const Inherited inherited = SetListenSocketOptions(fd, timeouts);
  SharedLoop shared;
  if (share_accepts) shared.Join(fd, listener, proc, inherited);
  if (test_hooks.listening != nullptr) {
    uint16_t bound = port;
    (void)platform::GetLocalPort(fd, &bound);
    test_hooks.listening(bound);
  }
  if (listening != nullptr) listening();
  const int status = AcceptUntilStopped(fd, &shared, listener, proc, inherited);
  shared.Withdraw();
  (void)platform::CloseSocket(fd);
  return status;
}
