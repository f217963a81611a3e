// Connections that wait for their request head without a thread, and the
// cap on one client address's connections, through raw sockets against the
// real accept loop and transactions.
#include "web/connection_workers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "web/fixed_path_table.h"
#include "web/web_auth_hooks.h"
#include "web/web_hooks.h"
#include "web_test_server.h"

namespace {

using webtest::WebTestServer;

int HeadHandler(KvTrans* trans) {
  if (int status = trans->SetRespWriteMode(2)) return status;
  const char* value = trans->reqHeaders.GetValue("X-Part");
  const std::string text = std::string("part=") + (value != nullptr ? value : "");
  return trans->WriteResp(text.data(), text.size());
}

// Long enough that the refused connections are seen waiting during it on
// a loaded machine.
constexpr uint64_t kPauseMs = 10000;

// A refused login's answer closes its connection; "?keep" answers a page
// after the same pause on a connection kept alive.
int RefuseHandler(KvTrans* trans) {
  AuthSleepMs(kPauseMs);
  if (strcmp(trans->url.query.Text(), "keep") == 0) {
    if (int status = trans->SetRespWriteMode(2)) return status;
    return trans->WriteResp("paused", 6);
  }
  (void)trans->SendAuthRequired(true, false);
  return 2;
}

// A finishing request of "/head?hold" keeps its thread, its connection
// closed already, until the test lets it go (or the wait ends).
std::atomic<int> finishing_held{0};
std::atomic<bool> let_finish_go{false};

int HoldingFinish(KvTrans* trans) {
  if (strcmp(trans->url.query.Text(), "hold") != 0) return 0;
  ++finishing_held;
  (void)nettest::WaitFor([] { return let_finish_go.load(); });
  --finishing_held;
  return 0;
}

// A connection to the server from the given loopback address.
int ConnectFrom(const char* source, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendText(int fd, const std::string& text) {
  return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// What comes until the server closes (or the wait ends).
std::string ReadToClose(int fd) {
  timeval wait{nettest::kWaitSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string reply;
  char buf[4096];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  return reply;
}

// Whether the server has sent anything or closed: a held connection has not.
bool Answered(int fd) {
  char byte = 0;
  return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
}

class ConnectionWorkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterFixedPathHandler("/head", &HeadHandler);
    RegisterFixedPathHandler("/refuse", &RefuseHandler);
  }
  void TearDown() override {
    CloseHeld();
    RegisterFixedPathHandler("/head", nullptr);
    RegisterFixedPathHandler("/refuse", nullptr);
  }
  // Before the server stops, which waits for its waiting connections.
  void CloseHeld() {
    for (int fd : fds_) close(fd);
    fds_.clear();
  }
  int Hold(const char* source, uint16_t port) {
    const int fd = ConnectFrom(source, port);
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }
  std::vector<int> fds_;
};

TEST_F(ConnectionWorkersTest, HalfHeadsWaitWithoutAThreadUntilWhole) {
  WebTestServer server("USE-KEEP-ALIVE: 1\n");
  constexpr uint64_t kHeld = 6;
  for (uint64_t i = 0; i < kHeld; ++i) {
    const int fd = Hold("127.0.0.1", server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendText(fd, "GET /head HTTP/1.1\r\nHost: a\r\n"));
  }
  EXPECT_TRUE(nettest::WaitFor([] { return GetConnectionWorkerCounts().parked == kHeld; }))
      << GetConnectionWorkerCounts().parked;
  // A head that trickles in, a few bytes at a time, is read whole once its
  // empty line comes; its request line's end may come split from its CR.
  const int fd = fds_.front();
  for (const char* piece :
       {"X-Pa", "rt: one\r", "\n", "\r", "\nGET /head HTTP/1.1\r\nHost: a\r\nX-Part: two"}) {
    EXPECT_FALSE(Answered(fd)) << piece;
    ASSERT_TRUE(SendText(fd, piece));
    nettest::WaitFor([] { return GetConnectionWorkerCounts().parked == kHeld; }, 2);
  }
  ASSERT_TRUE(SendText(fd, "\r\nConnection: close\r\n\r\n"));
  const std::string reply = ReadToClose(fd);
  EXPECT_NE(reply.find("part=one"), std::string::npos) << reply;
  EXPECT_NE(reply.find("part=two"), std::string::npos) << reply;
  // The others still wait.
  for (size_t i = 1; i < fds_.size(); ++i) EXPECT_FALSE(Answered(fds_[i]));
  CloseHeld();
}

TEST_F(ConnectionWorkersTest, HeadsTheReaderRefusesAreAnsweredAtOnce) {
  WebTestServer server;
  struct Case {
    const char* bytes;  // never followed by the head's empty line
    const char* status;
  } cases[] = {
      {"NOT A REQUEST\r\n", " 400 "},
      {"GET /head HTTP/2.0\r\nHost: a\r\n", " 505 "},
      {"GET /head HTTP/1.1\r\nHost: a\rb\r\n", " 400 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const int fd = Hold("127.0.0.1", server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendText(fd, c.bytes));
    EXPECT_NE(ReadToClose(fd).find(c.status), std::string::npos);
  }
  // A head past its longest is the reader's to refuse too.
  const int fd = Hold("127.0.0.1", server.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendText(fd, "GET /head HTTP/1.1\r\n"));
  std::string header = "X-Long: " + std::string(65000, 'a') + "\r\n";
  for (int i = 0; i < 3 && SendText(fd, header); ++i) {
  }
  const std::string reply = ReadToClose(fd);
  EXPECT_NE(reply.find(" 431 "), std::string::npos) << reply.substr(0, 200);
}

TEST_F(ConnectionWorkersTest, HalfHeadPastItsDeadlineIsTold408) {
  WebTestServer server;
  GetServerSettings().requestHeaderTimeoutMs = 300;
  // The same 300 ms bound the wait for the first bytes from the accept on:
  // a loaded machine may sweep the connection before it has looked at
  // bytes that came in time, which closes it without an answer. Only
  // that end is tried again; any answer but 408 fails.
  std::string reply;
  for (int attempt = 0; attempt < 20 && reply.empty(); ++attempt) {
    const int fd = Hold("127.0.0.1", server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendText(fd, "GET /head HTTP/1.1\r\nHost: a\r\n"));
    reply = ReadToClose(fd);
  }
  EXPECT_EQ(reply.rfind("HTTP/1.1 408 ", 0), 0u) << reply;
}

TEST_F(ConnectionWorkersTest, OneAddressHasItsCapAnotherIsServed) {
  WebTestServer server;
  GetServerSettings().maxConnectionsPerAddress = 3;
  const uint64_t refused_before = GetConnectionWorkerCounts().refused;
  for (int i = 0; i < 3; ++i) {
    const int fd = Hold("127.0.0.1", server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendText(fd, "GET /head HTTP/1.1\r\n"));
  }
  ASSERT_TRUE(nettest::WaitFor([] { return GetConnectionWorkerCounts().parked == 3; }));
  const int over = Hold("127.0.0.1", server.port());
  ASSERT_GE(over, 0);
  EXPECT_EQ(ReadToClose(over).rfind("HTTP/1.1 503 ", 0), 0u);
  EXPECT_EQ(GetConnectionWorkerCounts().refused, refused_before + 1);
  // Another address is served while the first holds its cap.
  for (int round = 0; round < 3; ++round) {
    const int other = Hold("127.0.0.2", server.port());
    ASSERT_GE(other, 0);
    ASSERT_TRUE(
        SendText(other, "GET /head HTTP/1.1\r\nHost: a\r\nX-Part: 2\r\nConnection: close\r\n\r\n"));
    EXPECT_NE(ReadToClose(other).find("part=2"), std::string::npos);
  }
  // A place that ends is free again for its address.
  close(fds_.front());
  fds_.erase(fds_.begin());
  ASSERT_TRUE(nettest::WaitFor([] { return GetConnectionWorkerCounts().parked == 2; }));
  // The place is given back when the ended connection's record goes, which
  // may follow the set's count a little: a refused try is asked again.
  std::string reply;
  EXPECT_TRUE(nettest::WaitFor([&] {
    const int again = Hold("127.0.0.1", server.port());
    if (again < 0) return false;
    const char* request = "GET /head HTTP/1.1\r\nHost: a\r\nX-Part: 1\r\nConnection: close\r\n\r\n";
    if (!SendText(again, request)) return false;
    reply = ReadToClose(again);
    return reply.find("part=1") != std::string::npos;
  })) << reply;
  CloseHeld();
}

// A client that connects again as soon as its last connection closed is
// served, not refused, while the threads that closed are still finishing.
TEST_F(ConnectionWorkersTest, AClosedConnectionStopsCountingBeforeItsThreadFinishes) {
  WebTestServer server;
  GetServerSettings().maxConnections = 2;
  auto& finish_hook = GetWebAppHooks().call_on_web_request_finish;
  const auto saved_hook = finish_hook;
  finish_hook = &HoldingFinish;
  let_finish_go = false;
  const char* held = "GET /head?hold HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
  for (int i = 0; i < 2; ++i) {
    const int fd = Hold("127.0.0.1", server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendText(fd, held));
    const std::string reply = ReadToClose(fd);
    EXPECT_NE(reply.find("part="), std::string::npos) << reply;
  }
  EXPECT_TRUE(nettest::WaitFor([] { return finishing_held == 2; }));
  const uint64_t refused_before = GetConnectionWorkerCounts().refused;
  const int again = Hold("127.0.0.1", server.port());
  ASSERT_GE(again, 0);
  ASSERT_TRUE(
      SendText(again, "GET /head HTTP/1.1\r\nHost: a\r\nX-Part: 3\r\nConnection: close\r\n\r\n"));
  // Served while the two threads before it still finish.
  const std::string reply = ReadToClose(again);
  EXPECT_NE(reply.find("part=3"), std::string::npos) << reply;
  EXPECT_EQ(GetConnectionWorkerCounts().refused, refused_before);
  EXPECT_EQ(finishing_held, 2);
  let_finish_go = true;
  EXPECT_TRUE(nettest::WaitFor([] { return finishing_held == 0; }));
  finish_hook = saved_hook;
  CloseHeld();
}

TEST_F(ConnectionWorkersTest, RefusalPauseHoldsTheAnswerNotAThread) {
  WebTestServer server("USE-KEEP-ALIVE: 1\n");
  constexpr uint64_t kRefused = 4;
  for (uint64_t i = 0; i < kRefused; ++i) {
    const int fd = Hold("127.0.0.1", server.port());
    ASSERT_GE(fd, 0);
    const char* target = i == 0 ? "/refuse?keep" : "/refuse";
    ASSERT_TRUE(SendText(fd, std::string("GET ") + target + " HTTP/1.1\r\nHost: a\r\n\r\n"));
  }
  // Every answer waits among the connections, none with a thread.
  EXPECT_TRUE(nettest::WaitFor([] { return GetConnectionWorkerCounts().parked == kRefused; }));
  for (int fd : fds_) EXPECT_FALSE(Answered(fd));
  // The answers come after their pause: the refusals close their
  // connections, and a kept connection goes on.
  for (size_t i = 1; i < fds_.size(); ++i) {
    EXPECT_EQ(ReadToClose(fds_[i]).rfind("HTTP/1.1 401 ", 0), 0u);
  }
  const int fd = fds_.front();
  std::string reply;
  ASSERT_TRUE(nettest::WaitFor([&] {
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) reply.append(buf, static_cast<size_t>(n));
    return reply.find("paused") != std::string::npos;
  })) << reply;
  ASSERT_TRUE(
      SendText(fd, "GET /head HTTP/1.1\r\nHost: a\r\nX-Part: 3\r\nConnection: close\r\n\r\n"));
  EXPECT_NE(ReadToClose(fd).find("part=3"), std::string::npos);
  CloseHeld();
}

}  // namespace
