#include "net/tcp_listener.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/raise_error.h"
#include "host/disk_files.h"
#include "host/disk_service_hooks.h"
#include "net/bm_tcp_conn.h"
#include "net_test_peer.h"
#include "support/log_capture.h"

namespace {

using nettest::FnThread;

struct Served {
  uint32_t address;
  uint16_t port;
  bool no_delay;
  bool buffered;
  uint64_t receive_timeout_ms;  // as the accepted socket reports them
  uint64_t send_timeout_ms;
  uint32_t inherited_receive_ms;  // as the loop told the connection
  uint32_t inherited_send_ms;
  std::thread::id thread;  // that ran the procedure
};

uint64_t SocketTimeoutMs(int socket, int option) {
  timeval time{};
  socklen_t length = sizeof time;
  EXPECT_EQ(getsockopt(socket, SOL_SOCKET, option, &time, &length), 0);
  return static_cast<uint64_t>(time.tv_sec) * 1000 + static_cast<uint64_t>(time.tv_usec) / 1000;
}

std::mutex served_lock;
std::vector<Served> served;
std::atomic<int> proc_status{0};
std::atomic<uint16_t> listening_port{0};
std::vector<uint64_t> sleeps;
std::vector<int> accept_faults;  // consumed front first

int RecordingProc(BmTcpConn* conn, uint32_t address, uint16_t port, BmObject* listener) {
  EXPECT_EQ(listener, nullptr);
  int on = 0;
  socklen_t length = sizeof on;
  getsockopt(conn->socket(), IPPROTO_TCP, TCP_NODELAY, &on, &length);
  {
    std::lock_guard<std::mutex> guard(served_lock);
    served.push_back({address, port, on != 0, conn->buffer_writes(),
                      SocketTimeoutMs(conn->socket(), SO_RCVTIMEO),
                      SocketTimeoutMs(conn->socket(), SO_SNDTIMEO), conn->inherited_receive_ms(),
                      conn->inherited_send_ms(), std::this_thread::get_id()});
  }
  if (int status = proc_status.load()) return status == 8 ? RaiseError("no transaction") : status;
  uint64_t count = 0;
  EXPECT_EQ(conn->Write("ok", 2, &count), 0);
  return conn->Close();
}

class TcpListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    served.clear();
    sleeps.clear();
    accept_faults.clear();
    proc_status = 0;
    listening_port = 0;
    auto& hooks = GetTcpListenerTestHooks();
    hooks.listening = [](uint16_t port) { listening_port = port; };
    hooks.sleep_ms = [](uint64_t ms) {
      std::lock_guard<std::mutex> guard(served_lock);
      sleeps.push_back(ms);
    };
    hooks.accept_fault = [] {
      if (accept_faults.empty()) return 0;
      int error = accept_faults.front();
      accept_faults.erase(accept_faults.begin());
      return error;
    };
  }
  void TearDown() override {
    if (thread_ != nullptr) {
      thread_->RequestStop();
      EXPECT_TRUE(nettest::WaitFinished(thread_));
      thread_->Release();
    }
    GetTcpListenerTestHooks() = TcpListenerTestHooks();
    ClearShutdownForTest();
  }

  // Starts the loop on a BmThread and waits until it listens.
  void StartLoop(ListenSocketTimeouts timeouts = {}, bool share = false) {
    thread_ = new FnThread([this, timeouts, share] {
      result_ =
          RunTcpListener(0, nettest::kLoopback, nullptr, &RecordingProc, nullptr, timeouts, share);
    });
    ASSERT_EQ(thread_->Start(), 0);
    ASSERT_TRUE(nettest::WaitFor([] { return listening_port != 0; }));
  }
  // One client connection; what the server wrote before closing.
  std::string Visit(uint16_t* client_port = nullptr) {
    int fd = nettest::ConnectClient(listening_port);
    EXPECT_GE(fd, 0);
    if (client_port != nullptr) (void)platform::GetLocalPort(fd, client_port);
    std::string reply = nettest::ReadAll(fd);
    close(fd);
    return reply;
  }

  FnThread* thread_ = nullptr;
  std::atomic<int> result_{-1};
};

TEST_F(TcpListenerTest, EachConnectionReachesTheProcedureWithItsPeer) {
  StartLoop();
  uint16_t first = 0, second = 0;
  EXPECT_EQ(Visit(&first), "ok");
  EXPECT_EQ(Visit(&second), "ok");
  std::lock_guard<std::mutex> guard(served_lock);
  ASSERT_EQ(served.size(), 2u);
  EXPECT_EQ(served[0].address, nettest::kLoopback);
  EXPECT_EQ(served[0].port, first);
  EXPECT_EQ(served[1].port, second);
  EXPECT_TRUE(served[0].no_delay);
  EXPECT_TRUE(served[0].buffered);
  EXPECT_EQ(served[0].receive_timeout_ms, 0u);  // none asked, none set or claimed
  EXPECT_EQ(served[0].send_timeout_ms, 0u);
  EXPECT_EQ(served[0].inherited_receive_ms, 0u);
  EXPECT_EQ(served[0].inherited_send_ms, 0u);
}

// The options are set once on the listening socket; what the accepted
// socket reports proves the system copied them, and the connection is told.
// The receive time-out also ends accept's waits, which must not end the loop.
TEST_F(TcpListenerTest, AcceptedSocketsCarryTheListeningSocketsOptions) {
  StartLoop({200, 2500});  // whole clock ticks: the system rounds to them
  EXPECT_EQ(Visit(), "ok");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // several timed-out accepts
  EXPECT_EQ(Visit(), "ok");
  EXPECT_EQ(result_, -1);  // still running
  std::lock_guard<std::mutex> guard(served_lock);
  ASSERT_EQ(served.size(), 2u);
  for (const Served& one : served) {
    EXPECT_TRUE(one.no_delay);
    EXPECT_EQ(one.receive_timeout_ms, 200u);
    EXPECT_EQ(one.send_timeout_ms, 2500u);
    EXPECT_EQ(one.inherited_receive_ms, 200u);
    EXPECT_EQ(one.inherited_send_ms, 2500u);
  }
  EXPECT_TRUE(sleeps.empty());  // retried at once, no back-off
}

TEST_F(TcpListenerTest, FailingProcedureIsLoggedAndTheConnectionClosed) {
  ScopedLogCapture log;
  proc_status = 8;
  StartLoop();
  EXPECT_EQ(Visit(), "");  // closed without a byte
  auto lines = log.TextsOf("");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("TCP listenerProc failed: no transaction", 0), 0u) << lines[0];
  EXPECT_EQ(Visit(), "");  // the loop goes on
}

TEST_F(TcpListenerTest, StopAllThreadsEndsALoopBlockedInAccept) {
  StartLoop();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into accept
  StopAllThreads();
  ASSERT_TRUE(nettest::WaitFinished(thread_));
  EXPECT_EQ(result_, 2);
  EXPECT_EQ(nettest::ConnectClient(listening_port), -1);  // the socket is gone
}

TEST_F(TcpListenerTest, TransientAcceptErrorsKeepTheLoopRunning) {
  accept_faults = {ECONNABORTED, EINTR, EPROTO, EMFILE};
  StartLoop();
  EXPECT_EQ(Visit(), "ok");
  std::lock_guard<std::mutex> guard(served_lock);
  EXPECT_EQ(sleeps, std::vector<uint64_t>{100});  // only EMFILE backs off
}

TEST_F(TcpListenerTest, FatalAcceptErrorLeavesAnEmptyRestartMarker) {
  InstallDiskServiceHooks();
  ScopedLogCapture log;
  std::filesystem::path marker =
      std::filesystem::path(GetAppDirectoryPath().Text()) / "NEED_RESTART";
  std::ofstream(marker) << "older content";
  accept_faults = {EBADF};
  StartLoop();
  ASSERT_TRUE(nettest::WaitFinished(thread_));
  EXPECT_EQ(result_, 8);  // the system's text raised
  ASSERT_TRUE(std::filesystem::exists(marker));
  EXPECT_EQ(std::filesystem::file_size(marker), 0u);
  std::filesystem::remove(marker);
  auto lines = log.TextsOf("");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Unable to accept TCP connection: ERROR CODE " + std::to_string(EBADF) +
                          "  " + strerror(EBADF));
  EXPECT_EQ(nettest::ConnectClient(listening_port), -1);
}

// An epoll set that holds the loops' shared listening sockets.
struct SharingSet {
  SharingSet() : epoll(epoll_create1(EPOLL_CLOEXEC)) {
    SyncSharedListenSockets(epoll, &view);
  }
  ~SharingSet() { close(epoll); }
  // The next event of a listening socket within wait_ms, or 0.
  uint64_t NextListenEvent(int wait_ms) {
    epoll_event event{};
    if (epoll_wait(epoll, &event, 1, wait_ms) != 1) return 0;
    return IsSharedListenEvent(event.data.u64) ? event.data.u64 : 0;
  }
  bool Accept(uint64_t event) {
    return AcceptShared(epoll, event, &view);
  }
  int epoll;
  SharedListenView view;
};

TEST_F(TcpListenerTest, AThreadWaitingOnASharingSetAcceptsBeforeTheLoop) {
  StartLoop({}, true);
  SharingSet set;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    while (!done) {
      if (uint64_t event = set.NextListenEvent(50)) (void)set.Accept(event);
    }
  });
  const std::thread::id waiting = waiter.get_id();
  // The loop queues up behind the set once it next wakes; from then on the
  // set's thread takes the connections while it waits (once it runs).
  bool by_waiter = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!by_waiter && std::chrono::steady_clock::now() < deadline) {
    EXPECT_EQ(Visit(), "ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> guard(served_lock);
    by_waiter = served.back().thread == waiting;
  }
  done = true;
  waiter.join();
  EXPECT_TRUE(by_waiter);
}

TEST_F(TcpListenerTest, TheLoopAcceptsWhatNoWaitingThreadTakes) {
  StartLoop({}, true);
  SharingSet set;  // holds the socket, but nobody waits on it
  EXPECT_EQ(Visit(), "ok");
  EXPECT_EQ(Visit(), "ok");
  {
    std::lock_guard<std::mutex> guard(served_lock);
    ASSERT_EQ(served.size(), 2u);
    EXPECT_NE(served[1].thread, std::this_thread::get_id());
  }
  // What the set's list still shows was taken by the loop meanwhile.
  uint64_t event = set.NextListenEvent(0);
  if (event != 0) {
    EXPECT_FALSE(set.Accept(event));
  }
}

TEST_F(TcpListenerTest, AStoppedLoopWithdrawsItsSharedSocket) {
  StartLoop({}, true);
  SharingSet set;
  uint64_t held = 0;
  for (uint64_t i = 0; i < kMaxSharedListeners; ++i) {
    if (set.view.generation[i] != 0) held = i + 1;
  }
  ASSERT_NE(held, 0u);
  StopAllThreads();
  ASSERT_TRUE(nettest::WaitFinished(thread_));
  EXPECT_EQ(result_, 2);
  EXPECT_FALSE(set.Accept(held));  // a late event reaches no descriptor
  EXPECT_EQ(set.NextListenEvent(0), 0u);  // closed: out of the set
  EXPECT_EQ(nettest::ConnectClient(listening_port), -1);
}

TEST_F(TcpListenerTest, BindFailureIsMapped) {
  nettest::Listener taken;
  int status = RunTcpListener(taken.port, nettest::kLoopback, nullptr, &RecordingProc);
  EXPECT_EQ(status, 8);  // address in use, with the system's text
}

}  // namespace
