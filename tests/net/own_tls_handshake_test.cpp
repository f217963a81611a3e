/*
 * Runs the project's own TLS 1.0 handshake code over loopback, with each blocking side on its own
 * thread. Whole-session tests pair a real client with an echo server thread, whose results count
 * only once that thread is joined. The remaining tests put one session against a raw socket, feed
 * it hand-built records and compare the bytes, statuses and messages that come back. Tests that
 * need the server's key and certificate use the fixture, which loads this process-wide state
 * before each test and clears it afterwards; the others are plain tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "base/raise_error.h"
#include "host/disk_service_hooks.h"
#include "net/bm_conn_wrapper.h"
#include "net/own_tls_server_key.h"
#include "net/tcp_connect.h"
#include "net/tls_server_context.h"
#include "own_tls_fixture.h"
#include "support/log_capture.h"
#include "tls_test_certs.h"

namespace {

using nettest::HandshakeMessage;
using nettest::PlainRecord;
using nettest::RawSession;
using nettest::TestCerts;

// Loads the process-wide own TLS key and certificate from the test CA's
// localhost files; the client trusts the test CA.
class OwnTlsHandshakeTest : public ::testing::Test {
 protected:
  // The files must be in place and the program folder set before the two loads. SSL_CERT_FILE is
  // OpenSSL's override for its default CA file.
  void SetUp() override {
    ASSERT_TRUE(TestCerts::Get().ok());
    InstallDiskServiceHooks();
    std::filesystem::create_directories(dir_.path() / "misc/cert");
    dir_.WriteFile("misc/cert/server.crt", TestCerts::Get().Read("server.crt"));
    dir_.WriteFile("misc/cert/server.key", TestCerts::Get().Read("server.key"));
    SetTlsProgramFolderForTest(BmStr::FromText(dir_.path().c_str()));
    ASSERT_EQ(LoadServerPrivateKey(), 0);
    ASSERT_EQ(LoadServerCertificate(), 0);
    setenv("SSL_CERT_FILE", TestCerts::Get().Path("ca.crt").c_str(), 1);
  }
  // Runs after a failed ASSERT too, so neither the key nor a tamper hook left set by a test
  // reaches the next one.
  void TearDown() override {
    SetTlsProgramFolderForTest(BmStr());
    ClearOwnTlsServerKeyForTest();
    SetPreMasterTamperForTest(nullptr);
    unsetenv("SSL_CERT_FILE");
  }
  TempDir dir_;
};

// An own TLS server on a thread that echoes everything until the client's
// close_notify; its Start status and how the reading ended.
struct EchoServer {
  nettest::Listener listener;
  std::thread thread;
  std::atomic<int> start_status{-1};
  // Stays -1 unless the handshake succeeded. 0 then means that echoing failed; another value is
  // the status that ended the reads.
  std::atomic<int> end_status{-1};
  std::string start_message;  // read after the thread ended
  EchoServer() {
    thread = std::thread([this] {
      int fd = listener.Accept();
      if (fd < 0) return;
      auto* conn = new BmTcpConn(fd, true);
      auto* session = new SslSession(conn, true);
      // The session keeps its own reference to the connection, so the creator's can go before the
      // handshake.
      conn->Release();
      start_status = session->Start();
      start_message = GetLastRaisedMessageForTest();
      if (start_status == 0) {
        char buf[20000];
        uint64_t count = 0;
        int status;
        while ((status = session->Read(buf, sizeof buf, &count)) == 0) {
          // The connection is buffered, so each piece is flushed at once; the client is waiting
          // for it.
          if (session->Write(buf, count, &count) != 0 || session->FlushOutput() != 0) break;
        }
        end_status = status;
      }
      (void)session->Close();
    });
  }
  ~EchoServer() {
    // Tests that check the results have joined already. After an early exit the thread is still
    // joinable, and destroying it in that state would terminate the program.
    if (!thread.joinable()) return;
    int poke = nettest::ConnectClient(listener.port);
    thread.join();
    if (poke >= 0) close(poke);
  }
  std::string Host() const { return "localhost:" + std::to_string(listener.port); }
  // A client session connected to this server, not yet started.
  SslSession* NewClient() const {
    // The caller owns the session returned. A failed connect gives nullptr with a non-fatal
    // EXPECT, because ASSERT cannot be used in a function that returns a value; callers must
    // check.
    BmTcpConn* conn = nullptr;
    EXPECT_EQ(ConnectTcp(BmStr::FromText(Host().c_str()), 0, &conn, true), 0);
    if (conn == nullptr) return nullptr;
    auto* client = new SslSession(conn, false, BmStr::FromText(Host().c_str()));
    conn->Release();
    return client;
  }
};

TEST_F(OwnTlsHandshakeTest, BothSuitesMoveDataBothWaysAndCloseCleanly) {
  for (int suite : {0x0005, 0x000A}) {
    SCOPED_TRACE(suite);
    EchoServer server;
    SslSession* client = server.NewClient();
    ASSERT_NE(client, nullptr);
    // The default offer holds both suites and the server prefers 5, so 10 is reached only by
    // offering it alone, set before Start sends the hello. The braces make two bytes, 0 and 10.
    if (suite == 0x000A) client->offered_suites = std::string{0, 10};
    ASSERT_EQ(client->Start(), 0) << GetFailureText(8).Text();
    EXPECT_EQ(client->cipher_suite, suite);
    std::string data(100 * 1024, '\0');
    // The i / 7 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, byte 256 is
    // 36. Lost or swapped blocks therefore show.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + i / 7);
    std::string echoed;
    // Reads while the main thread writes: the server echoes as it goes, and with nobody reading,
    // full socket buffers could stall both ends.
    std::thread reader([&] {
      char buf[8192];
      uint64_t count = 0;
      while (echoed.size() < data.size() && client->Read(buf, sizeof buf, &count) == 0)
        echoed.append(buf, count);
    });
    uint64_t count = 0;
    // TLS allows at most 16384 bytes of data in a record, so these 102400 bytes need at least
    // seven.
    ASSERT_EQ(client->Write(data.data(), data.size(), &count), 0);
    ASSERT_EQ(client->FlushOutput(), 0);
    reader.join();
    EXPECT_EQ(echoed == data, true);
    // Must come before the join: close_notify is what ends the server's read loop, with status 7.
    EXPECT_EQ(client->Close(), 0);  // close_notify
    server.thread.join();
    EXPECT_EQ(server.start_status, 0);
    EXPECT_EQ(server.end_status, 7);
  }
}

TEST_F(OwnTlsHandshakeTest, FactoryMakesTheOwnSessionWithLegacyTls) {
  UseOpenSslForClientTls = false;
  EchoServer server;
  BmTcpConn* conn = nullptr;
  std::string host = "localhost:" + std::to_string(server.listener.port);
  ASSERT_EQ(ConnectTcp(BmStr::FromText(host.c_str()), 0, &conn, true), 0);
  BmConnWrapper* session = nullptr;
  int status = CreateClientTlsSession(conn, BmStr::FromText(host.c_str()), &session);
  // Restored before the status is asserted, since a failing ASSERT leaves the test at once.
  UseOpenSslForClientTls = true;
  ASSERT_EQ(status, 0);
  conn->Release();
  EXPECT_STREQ(session->GetClassName().Text(), "SslSession");
  EXPECT_EQ(session->Close(), 0);
}

TEST_F(OwnTlsHandshakeTest, UntrustedNameFailsAsSslConnect) {
  EchoServer server;
  BmTcpConn* conn = nullptr;
  std::string port = std::to_string(server.listener.port);
  ASSERT_EQ(ConnectTcp(BmStr::FromText(("127.0.0.1:" + port).c_str()), 0, &conn, true), 0);
  // The address dialled and the name to verify are separate: the connection succeeds, but the
  // localhost certificate does not match other.test.
  auto* client = new SslSession(conn, false, BmStr::FromText(("other.test:" + port).c_str()));
  EXPECT_EQ(client->Start(), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "SSL_connect failed");
  client->Release();
  (void)conn->Close();
}

// A valid secret has 48 bytes and starts with version 3.1; each case breaks one of these. The
// server must carry on regardless and fail only at Finished, with the same status, message and log
// line.
TEST_F(OwnTlsHandshakeTest, BadPreMasterSecretsFailAlikeAtTheFinishedMessage) {
  struct Case {
    const char* name;
    void (*tamper)(std::string*);
  } cases[] = {
      {"47 bytes", [](std::string* p) { p->resize(47); }},
      {"version 2.0", [](std::string* p) { (*p)[0] = 2, (*p)[1] = 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the server so that it outlives the server's thread on every way out.
    ScopedLogCapture log;
    SetPreMasterTamperForTest(c.tamper);
    EchoServer server;
    SslSession* client = server.NewClient();
    ASSERT_NE(client, nullptr);
    EXPECT_NE(client->Start(), 0);
    client->Release();
    server.thread.join();
    EXPECT_EQ(server.start_status, 8);
    // The client's Finished record, protected under other keys: no hint of
    // what was wrong with the secret reaches the peer.
    EXPECT_EQ(server.start_message, "MAC mismatch");
    // One neutral line, the same for every fault: nothing tells the
    // secret's faults apart, in the log or in the time it takes to write.
    EXPECT_EQ(log.TextsOf(""),
              std::vector<std::string>{"TLS handshake failed at the client's Finished message"});
  }
}

TEST(OwnTlsClientHelloTest, IsFortyThreeBytesWithoutExtensions) {
  RawSession s(false);
  s.StartInBackground();
  // Record header, handshake header and body: 5 + 4 + 43 = 52 bytes. The record's length field is
  // then 47, or 002f.
  std::string record = s.ReceiveRaw(5 + 4 + 43);
  // The client is now waiting for an answer; closing the far end makes Start return 7.
  s.ClosePeer();
  s.JoinStart();
  EXPECT_EQ(s.start_status, 7);
  ASSERT_EQ(record.size(), 52u);
  EXPECT_EQ(nettest::HexOf(record.substr(0, 9)), "160301002f0100002b");
  std::string body = record.substr(9);
  EXPECT_EQ(nettest::HexOf(body.substr(0, 2)), "0301");
  // After version (2) and random (32): empty session id, 4 bytes of suites, suites 5 and 10, one
  // compression method, 0. These 9 bytes end the body at 43, leaving no extensions.
  EXPECT_EQ(nettest::HexOf(body.substr(34)), "0000040005000a0100");
  // Stricter than randomness: evenly drawn bytes would include a zero in about one run of ten.
  for (size_t i = 6; i < 34; ++i) EXPECT_NE(body[i], 0) << i;  // after the 4 time bytes
}

// The suites go in as raw bytes and their length counts bytes, so a malformed odd list can be
// built. Extensions must bring their own length field.
std::string ClientHello(int minor, const std::string& suites, const std::string& extensions = "") {
  std::string body = std::string{3, static_cast<char>(minor)} + std::string(32, 'r') +
                     std::string(1, 0) + std::string{0, static_cast<char>(suites.size())} + suites +
                     std::string{1, 0} + extensions;
  // The record header stays at version 3.1 whatever minor the hello carries.
  return PlainRecord(22, HandshakeMessage(1, body));
}

// The server's order beats the client's, unknown suites are skipped, and a 3.3 hello is answered
// with 3.1.
TEST_F(OwnTlsHandshakeTest, ServerChoosesItsPreferredSuite) {
  struct Case {
    const char* name;
    std::string hello;
    int status;          // -1: the server answers (the status is not awaited)
    const char* answer;  // the ServerHello's version and suite, hex
    const char* message;
  } cases[] = {
      {"10 before 5", ClientHello(1, std::string{0, 10, 0, 5}), -1, "0301 0005", nullptr},
      {"47 and 10", ClientHello(1, std::string{0, 0x2f, 0, 10}), -1, "0301 000a", nullptr},
      {"3.3 with extensions", ClientHello(3, std::string{0, 5}, std::string{0, 4, 0, 0, 0, 0}), -1,
       "0301 0005", nullptr},
      {"47 alone", ClientHello(1, std::string{0, 0x2f}), 8, nullptr, "No common cipher suite"},
      {"suite length 1", ClientHello(1, std::string{5}), 3, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawSession s(true);
    s.StartInBackground();
    s.SendRaw(c.hello);
    if (c.answer != nullptr) {
      std::string record = s.ReceiveRaw(5 + 4 + 38);
      ASSERT_EQ(record.size(), 47u);
      std::string body = record.substr(9);
      // The suite sits at 2 + 32 + 1 = 35, which relies on the server sending an empty session id.
      EXPECT_EQ(nettest::HexOf(body.substr(0, 2)) + " " + nettest::HexOf(body.substr(35, 2)),
                c.answer);
      // An accepted hello leaves the server waiting for the client's next message; without the
      // close, the join would wait too. Refused hellos end Start by themselves.
      s.ClosePeer();
    }
    s.JoinStart();
    if (c.status >= 0) {
      EXPECT_EQ(s.start_status, c.status);
    }
    if (c.message != nullptr) {
      EXPECT_EQ(s.start_message, c.message);
    }
  }
}

TEST(OwnTlsClientTest, RefusesRequestsItDoesNotSupport) {
  struct Case {
    int type;
    int status;
    const char* message;
  } cases[] = {{13, 8, "Invalid SSL handshake type: 13"}, {0, 3, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    RawSession s(false);
    s.StartInBackground();
    EXPECT_EQ(s.ReceiveRaw(52).size(), 52u);
    s.SendRaw(PlainRecord(22, HandshakeMessage(c.type, "")));
    s.JoinStart();
    EXPECT_EQ(s.start_status, c.status);
    if (c.message != nullptr) {
      EXPECT_EQ(s.start_message, c.message);
    }
  }
}

TEST(OwnTlsFinishedTest, FinishedIsCheckedForOrderLengthAndData) {
  {
    // No handshake has begun, so even a Finished of the right length is out of order.
    RawSession s(false);
    s.SendRaw(PlainRecord(22, HandshakeMessage(20, std::string(12, 'f'))));
    EXPECT_EQ(s.session->ProcessHandshakeMessage(), 8);
    EXPECT_STREQ(GetLastRaisedMessageForTest(), "Unexpected SSL Finished message");
  }
  struct Case {
    std::string body;
    const char* message;
  } cases[] = {{std::string(11, 'f'), "Invalid SSL Finished message length: 11"},
               {std::string(12, 'f'), "SSL verified data mismacth"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    RawSession s(false);
    s.Protect(0x000A);
    // Protect leaves the state established, so this has to follow it for Finished to be expected.
    s.session->handshake_state = SslSession::kClientHandshake;
    s.session->master_secret = std::string(48, 'm');
    // The maker shares the suite and fixed keys, and both sides are at their first record, so the
    // MAC passes and the check reaches the message itself.
    nettest::RecordMaker maker(0x000A);
    s.SendRaw(maker.Make(22, HandshakeMessage(20, c.body)));
    EXPECT_EQ(s.session->ProcessHandshakeMessage(), 8);
    EXPECT_STREQ(GetLastRaisedMessageForTest(), c.message);
  }
}

}  // namespace
