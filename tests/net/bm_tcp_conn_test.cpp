/*
 * Checks a buffered and an unbuffered TCP connection over real loopback sockets: when data leaves,
 * what a read reports, and which status each failure gives. In most tests a pair joins our
 * connection to the raw peer socket, so one side can be driven while the other is inspected. The
 * sizes of the sends are recorded at the SendRaw override and compared with the bytes the peer
 * gets. A connection that a test closes itself must first be taken out of its pair.
 */
#include "net/bm_tcp_conn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/tcp_connect.h"
#include "net_test_peer.h"

namespace {

using nettest::Listener;

// Records the size of every send before making it.
class CountingConn : public BmTcpConn {
 public:
  using BmTcpConn::BmTcpConn;
  // The size is noted before the base call, so a send that fails or is cut short is listed with
  // the length that was asked for.
  int SendRaw(const void* data, uint64_t length) override {
    sends.push_back(length);
    return BmTcpConn::SendRaw(data, length);
  }
  std::vector<uint64_t> sends;
};

// A connected pair: our connection and the peer's raw socket.
struct Pair {
  Listener listener;
  CountingConn* conn = nullptr;
  int peer = -1;
  // One thread can do both halves, because the system completes a connect to a listening socket
  // before Accept is called.
  explicit Pair(bool buffered) {
    int fd = nettest::ConnectClient(listener.port);
    conn = new CountingConn(fd, buffered);
    peer = listener.Accept();
  }
  ~Pair() {
    if (conn != nullptr) conn->Release();
    if (peer >= 0) close(peer);
  }
};

struct WriteCase {
  const char* name;
  bool buffered;
  std::vector<uint64_t> writes;
  // The table rests on a 65,536-byte buffer. 100 + 65,500 is 65,600, so one full block goes out
  // and 64 bytes stay. With 70,000 the pending 100 go first, which keeps the byte order, and the
  // large write then bypasses the buffer.
  std::vector<uint64_t> sends;  // after the writes, before any flush
  uint64_t pending;
};

TEST(BmTcpConnTest, WritesGatherInTheSendBufferAsTheTableSays) {
  const WriteCase cases[] = {
      {"exactly full sends nothing", true, {65000, 536}, {}, 65536},
      {"100 + 65,500 sends one full block", true, {100, 65500}, {65536}, 64},
      {"100 + 70,000 sends pending then direct", true, {100, 70000}, {100, 70000}, 0},
      {"unbuffered sends each write", false, {10, 20, 70000}, {10, 20, 70000}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair(c.buffered);
    ASSERT_GE(pair.peer, 0);
    uint64_t total = 0;
    for (uint64_t n : c.writes) total += n;
    std::string received;
    // The peer is drained while we write; otherwise a large send could block on full socket
    // buffers with nobody reading.
    std::thread reader([&] { received = nettest::ReadAll(pair.peer, total); });
    std::string data(total, 'x');
    // Neighbouring bytes differ and the pattern repeats after 256, so data shifted by a few bytes
    // does not compare equal.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    uint64_t offset = 0;
    for (uint64_t n : c.writes) {
      uint64_t count = 0;
      ASSERT_EQ(pair.conn->Write(data.data() + offset, n, &count), 0);
      EXPECT_EQ(count, n);
      offset += n;
    }
    EXPECT_EQ(pair.conn->sends, c.sends);
    EXPECT_EQ(pair.conn->send_pending(), c.pending);
    // The reader waits for the full total, so the pending bytes must be flushed before the join or
    // it would go on waiting.
    ASSERT_EQ(pair.conn->FlushOutput(), 0);
    if (c.pending > 0) {
      EXPECT_EQ(pair.conn->sends.back(), c.pending);
    }
    reader.join();
    EXPECT_EQ(received, data);
  }
}

TEST(BmTcpConnTest, ReadOfNothingLeavesTheSocketAlone) {
  auto* conn = new BmTcpConn(platform::kNoSocket, true);
  char byte;
  // A start value other than 0 shows that Read itself clears the count.
  uint64_t count = 99;
  EXPECT_EQ(conn->Read(&byte, 0, &count), 0);
  EXPECT_EQ(count, 0u);
  conn->Release();
}

TEST(BmTcpConnTest, PeerCloseIsEndOfData) {
  Pair pair(true);
  ASSERT_GE(pair.peer, 0);
  ASSERT_EQ(send(pair.peer, "abc", 3, 0), 3);
  close(pair.peer);
  // The descriptor is already closed, and its number may be reused, so the destructor must not
  // close it again.
  pair.peer = -1;
  char buf[16];
  uint64_t count = 0;
  ASSERT_EQ(pair.conn->Read(buf, sizeof buf, &count), 0);
  EXPECT_EQ(std::string(buf, count), "abc");
  // A short read of 3 bytes into 16 was a success; only the next read, with nothing left, reports
  // the end as status 7.
  EXPECT_EQ(pair.conn->Read(buf, sizeof buf, &count), 7);
  EXPECT_EQ(count, 0u);
}

TEST(BmTcpConnTest, AfterTheFirstFailedReceiveEveryFailureIsThree) {
  // Unbuffered, so that the later Write goes to the closed socket and is not merely stored.
  Pair pair(false);
  ASSERT_EQ(pair.conn->CloseHandle(), 0);
  char buf[4];
  uint64_t count = 0;
  EXPECT_EQ(pair.conn->Read(buf, sizeof buf, &count), 8);  // the system's text is raised
  EXPECT_EQ(pair.conn->Read(buf, sizeof buf, &count), 3);
  EXPECT_EQ(pair.conn->Write("x", 1, &count), 3);
  EXPECT_EQ(count, 0u);
}

TEST(BmTcpConnTest, CloseSendsWhatIsPending) {
  Pair pair(true);
  ASSERT_GE(pair.peer, 0);
  uint64_t count = 0;
  ASSERT_EQ(pair.conn->Write("hello", 5, &count), 0);
  // Nothing has been sent yet, so the "hello" read below can come only from Close.
  EXPECT_TRUE(pair.conn->sends.empty());
  CountingConn* conn = pair.conn;
  pair.conn = nullptr;
  EXPECT_EQ(conn->Close(), 0);
  EXPECT_EQ(nettest::ReadAll(pair.peer), "hello");
}

TEST(BmTcpConnTest, ReadFromASilentPeerTimesOut) {
  // A python3 server that accepts and never answers (killed at the end).
  nettest::PeerProcess server({nettest::kPython, "-c",
                               "import socket,time\n"
                               "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(1)\n"
                               "print(s.getsockname()[1], flush=True)\n"
                               "c,_=s.accept(); time.sleep(3600)\n"});
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(server.WaitForOutput("\n"));
  std::string port = server.output().substr(0, server.output().find('\n'));
  // The timeout is set only around the connect and is back to 0 before the read, so the connection
  // has to keep the 300 ms it was made with.
  TcpDefaultConnTimeout = 300;
  BmTcpConn* conn = nullptr;
  int status = ConnectTcp(BmStr::FromText(("127.0.0.1:" + port).c_str()), 0, &conn, true);
  TcpDefaultConnTimeout = 0;
  ASSERT_EQ(status, 0);
  char buf[8];
  uint64_t count = 0;
  auto start = nettest::Clock::now();
  EXPECT_NE(conn->Read(buf, sizeof buf, &count), 0);
  // The 300 ms timeout, not the peer, ended the read: a ceiling far above
  // it holds on any machine.
  EXPECT_LT(nettest::Clock::now() - start, std::chrono::seconds(nettest::kWaitSeconds));
  (void)conn->Close();
}

}  // namespace
