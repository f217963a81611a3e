#include "net/ssl_session2.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/bm_alloc.h"
#include "base/raise_error.h"
#include "host/disk_service_hooks.h"
#include "net/bm_tcp_conn.h"
#include "net/open_ssl.h"
#include "net/tcp_connect.h"
#include "net/tls_server_context.h"
#include "net_test_peer.h"
#include "tls_test_certs.h"
#include "util/text_scrambler.h"

namespace {

using nettest::TestCerts;

class CountingSession : public SslSession2 {
 public:
  using SslSession2::SslSession2;
  int SendRaw(const void* data, uint64_t length) override {
    sends.push_back(length);
    return SslSession2::SendRaw(data, length);
  }
  std::vector<uint64_t> sends;
};

// A program folder with misc/cert and config/cert files.
class TlsFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestCerts::Get().ok());
    InstallDiskServiceHooks();
    SetTlsProgramFolderForTest(BmStr::FromText(dir_.path().c_str()));
  }
  void TearDown() override { SetTlsProgramFolderForTest(BmStr()); }
  void Put(const std::string& relative, const std::string& bytes) {
    std::filesystem::create_directories((dir_.path() / relative).parent_path());
    dir_.WriteFile(relative, bytes);
  }
  std::string Cert(const char* name) { return TestCerts::Get().Read(name); }
  // A server context of the main ports, or the failure with its message.
  int MainContext(SSL_CTX** ctx) { return CreateTlsServerContext(BmStr(), ctx); }

  TempDir dir_;
};

TEST_F(TlsFilesTest, ServerFilesAreFoundByTheirRules) {
  SSL_CTX* ctx = nullptr;
  std::string missing = (dir_.path() / "misc/cert/server.cert").string();
  ASSERT_EQ(MainContext(&ctx), 8);
  EXPECT_EQ(std::string(GetLastRaisedMessageForTest()), "File is not found: " + missing);

  // server.cert only without server.crt: a broken .cert next to a good .crt
  // is never read.
  Put("misc/cert/server.cert", "not a certificate");
  Put("misc/cert/server.key", Cert("server.key"));
  EXPECT_EQ(MainContext(&ctx), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "SSL_CTX_use_certificate_file() failed");
  Put("misc/cert/server.crt", Cert("server.crt"));
  ASSERT_EQ(MainContext(&ctx), 0);
  SSL_CTX_free(ctx);

  // The key of another certificate does not fit.
  Put("misc/cert/server.key", Cert("other.key"));
  EXPECT_EQ(MainContext(&ctx), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "SSL_CTX_use_RSAPrivateKey() failed");
}

TEST_F(TlsFilesTest, ScrambledKeyIsReadAndPlainPemUnderItsNameRefused) {
  Put("misc/cert/server.crt", Cert("server.crt"));
  Put("misc/cert/server.key.se", Cert("server.key"));
  SSL_CTX* ctx = nullptr;
  EXPECT_EQ(MainContext(&ctx), 13);
  Put("misc/cert/server.key.se",
      ScrambleToText(BmStr::FromText(Cert("server.key").c_str())).Text());
  ASSERT_EQ(MainContext(&ctx), 0);
  SSL_CTX_free(ctx);
}

TEST_F(TlsFilesTest, NamedCertificateLivesInConfigCert) {
  Put("config/cert/shop/shop.crt", Cert("server.crt"));
  Put("config/cert/shop/shop.key", Cert("server.key"));
  SSL_CTX* ctx = nullptr;
  ASSERT_EQ(CreateTlsServerContext(BmStr::FromText("shop"), &ctx), 0);
  SSL_CTX_free(ctx);
  EXPECT_EQ(CreateTlsServerContext(BmStr::FromText("other"), &ctx), 8);
}

// A new server context from the test CA's localhost certificate.
SSL_CTX* NewTestServerContext() {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "misc/cert");
  dir.WriteFile("misc/cert/server.crt", TestCerts::Get().Read("server.crt"));
  dir.WriteFile("misc/cert/server.key", TestCerts::Get().Read("server.key"));
  InstallDiskServiceHooks();
  SetTlsProgramFolderForTest(BmStr::FromText(dir.path().c_str()));
  SSL_CTX* made = nullptr;
  EXPECT_EQ(CreateTlsServerContext(BmStr(), &made), 0);
  SetTlsProgramFolderForTest(BmStr());
  return made;
}

// The one the tests share.
SSL_CTX* TestServerContext() {
  static SSL_CTX* ctx = NewTestServerContext();
  return ctx;
}

// A client session on a listener of this process, its certificate
// unchecked, reads waiting up to 20 s; *socket is the connection's socket.
int ConnectTestClient(uint16_t port, BmConnWrapper** client, int* socket = nullptr) {
  BmTcpConn* conn = nullptr;
  int status =
      ConnectTcp(BmStr::FromText(("127.0.0.1:" + std::to_string(port)).c_str()), 0, &conn, true);
  if (status != 0) return status;
  conn->SetReadWait(20000);
  if (socket != nullptr) *socket = conn->socket();
  TlsVerifyCert = false;
  status = CreateClientTlsSession(conn, BmStr::FromText("localhost"), client);
  TlsVerifyCert = true;
  conn->Release();
  return status;
}

// Full handshakes the test servers were about to run.
std::atomic<int> full_handshakes{0};
void CountFullHandshake() { full_handshakes.fetch_add(1); }

// Serves one HTTPS request on a thread: reads the head, answers "hello".
struct TestHttpsServer {
  nettest::Listener listener;
  std::thread thread;
  std::atomic<int> start_status{-1};
  explicit TestHttpsServer(SSL_CTX* context = TestServerContext()) {
    thread = std::thread([this, context] {
      int fd = listener.Accept();
      if (fd < 0) return;
      auto* conn = new BmTcpConn(fd, true);
      auto* session = new SslSession2(conn, context);
      conn->Release();
      session->before_full_handshake = &CountFullHandshake;
      start_status = session->Start();
      if (start_status == 0) {
        std::string head;
        char buf[1024];
        uint64_t count = 0;
        while (head.find("\r\n\r\n") == std::string::npos &&
               session->Read(buf, sizeof buf, &count) == 0) {
          head.append(buf, count);
        }
        const char reply[] =
            "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
        (void)session->Write(reply, sizeof reply - 1, &count);
      }
      (void)session->Close();
    });
  }
  ~TestHttpsServer() {
    int poke = nettest::ConnectClient(listener.port);  // frees a server still in accept
    thread.join();
    if (poke >= 0) close(poke);
  }
};

TEST(SslSession2ServerTest, ServesCurlAndOpenSslClient) {
  ASSERT_TRUE(TestCerts::Get().ok());
  ASSERT_NE(TestServerContext(), nullptr);
  {
    TestHttpsServer server;
    std::string body =
        RunCommand("curl -s --max-time 10 --cacert " + ShellQuote(TestCerts::Get().Path("ca.crt")) +
                   " https://localhost:" + std::to_string(server.listener.port) + "/");
    EXPECT_EQ(body, "hello");
  }
  {
    TestHttpsServer server;
    nettest::PeerProcess client(
        {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(server.listener.port),
         "-verify_return_error", "-CAfile", TestCerts::Get().Path("ca.crt"), "-servername",
         "localhost", "-ign_eof"},
        "GET / HTTP/1.0\r\n\r\n");
    client.CloseInput();
    client.Wait();
    EXPECT_NE(client.output().find("Verify return code: 0 (ok)"), std::string::npos)
        << client.output();
    EXPECT_NE(client.output().find("hello"), std::string::npos);
  }
}

// A client that kept its session resumes it with its ticket (TLS 1.3 and
// 1.2) or, without tickets, from the server's cache, which keeps only
// sessions that ended with the server's closure alert; a session of
// another context (another port, an earlier run) gives a new one. The
// server is told of a full handshake ahead unless the hello offers a
// ticket: a session id alone may still make one.
TEST(SslSession2ServerTest, ClientsResumeTheirSessions) {
  ASSERT_TRUE(TestCerts::Get().ok());
  ASSERT_NE(TestServerContext(), nullptr);
  SSL_CTX* other = NewTestServerContext();
  ASSERT_NE(other, nullptr);
  TempDir dir;
  std::string saved = (dir.path() / "session.pem").string();
  // One request through s_client; "New" or "Reused" as it reports.
  auto connect = [&](SSL_CTX* context, const std::vector<std::string>& options) {
    TestHttpsServer server(context);
    std::vector<std::string> argv = {"openssl", "s_client", "-connect",
                                     "127.0.0.1:" + std::to_string(server.listener.port),
                                     "-CAfile", TestCerts::Get().Path("ca.crt"), "-ign_eof"};
    argv.insert(argv.end(), options.begin(), options.end());
    nettest::PeerProcess client(argv, "GET / HTTP/1.0\r\n\r\n");
    client.CloseInput();
    client.Wait();
    const std::string& out = client.output();
    if (out.find("hello") == std::string::npos) return std::string("no answer");
    if (out.find("\nReused, ") != std::string::npos) return std::string("Reused");
    if (out.find("\nNew, ") != std::string::npos) return std::string("New");
    return out;
  };
  const struct {
    const char* name;
    std::vector<std::string> options;
    int told_when_resumed;
  } cases[] = {
      {"TLS 1.3", {"-tls1_3"}, 0},
      {"TLS 1.2", {"-tls1_2"}, 0},
      {"TLS 1.2 without tickets", {"-tls1_2", "-no_ticket"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> out = c.options, in = c.options;
    out.insert(out.end(), {"-sess_out", saved});
    in.insert(in.end(), {"-sess_in", saved});
    std::filesystem::remove(saved);
    full_handshakes = 0;
    EXPECT_EQ(connect(TestServerContext(), out), "New");
    EXPECT_EQ(full_handshakes.load(), 1);
    ASSERT_TRUE(std::filesystem::exists(saved));
    full_handshakes = 0;
    EXPECT_EQ(connect(TestServerContext(), in), "Reused");
    EXPECT_EQ(full_handshakes.load(), c.told_when_resumed);
    EXPECT_EQ(connect(other, in), "New");
  }
  SSL_CTX_free(other);
}

// The server sends the chain its certificate file holds: the certificate
// alone, or with the issuer after it; the chain is settled when the
// context is made.
TEST_F(TlsFilesTest, HandshakesSendTheChainOfTheFile) {
  const struct {
    const char* name;
    std::string file;
    size_t certificates;
  } cases[] = {
      {"certificate alone", Cert("server.crt"), 1},
      {"with its issuer", Cert("server.crt") + Cert("ca.crt"), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put("misc/cert/server.crt", c.file);
    Put("misc/cert/server.key", Cert("server.key"));
    SSL_CTX* ctx = nullptr;
    ASSERT_EQ(MainContext(&ctx), 0);
    {
      TestHttpsServer server(ctx);
      nettest::PeerProcess client(
          {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(server.listener.port),
           "-showcerts", "-verify_return_error", "-CAfile", TestCerts::Get().Path("ca.crt"),
           "-ign_eof"},
          "GET / HTTP/1.0\r\n\r\n");
      client.CloseInput();
      client.Wait();
      const std::string& out = client.output();
      size_t sent = 0;
      for (size_t at = out.find("-----BEGIN CERTIFICATE"); at != std::string::npos;
           at = out.find("-----BEGIN CERTIFICATE", at + 1)) {
        ++sent;
      }
      EXPECT_EQ(sent, c.certificates) << out;
      EXPECT_NE(out.find("hello"), std::string::npos);
    }
    SSL_CTX_free(ctx);
  }
}

// After a TLS 1.3 handshake the session tickets go with the first answer
// when the request is there already, and before the wait when it is not:
// the client's socket tells which.
TEST(SslSession2ServerTest, TicketsTravelWithTheAnswerOrBeforeTheWait) {
  ASSERT_NE(TestServerContext(), nullptr);
  auto readable = [](int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
  };
  for (bool request_first : {true, false}) {
    SCOPED_TRACE(request_first ? "request there before the read" : "server waits for it");
    nettest::Listener listener;
    std::atomic<bool> server_read{false}, may_answer{false};
    std::string server_got;
    std::thread server([&] {
      auto* conn = new BmTcpConn(listener.Accept(), true);
      auto* session = new SslSession2(conn, TestServerContext());
      conn->Release();
      uint64_t count = 0;
      if (session->Start() == 0) {
        // With the request sent first, read only once it has arrived.
        if (request_first) (void)readable(conn->socket(), 10000);
        char buf[16];
        if (session->Read(buf, sizeof buf, &count) == 0) server_got.assign(buf, count);
        server_read = true;
        for (int i = 0; i < 2000 && !may_answer; ++i) usleep(5000);
        if (session->Write("answer", 6, &count) == 0) (void)session->FlushOutput();
      }
      (void)session->Close();
    });
    BmConnWrapper* client = nullptr;
    int fd = -1;
    ASSERT_EQ(ConnectTestClient(listener.port, &client, &fd), 0);
    uint64_t count = 0;
    if (request_first) {
      EXPECT_EQ(client->Write("GET", 3, &count), 0);
      EXPECT_EQ(client->FlushOutput(), 0);
      for (int i = 0; i < 2000 && !server_read; ++i) usleep(5000);
      EXPECT_FALSE(readable(fd, 200));  // the tickets wait for the answer
    } else {
      EXPECT_TRUE(readable(fd, 10000));  // the tickets came while the server waited
      EXPECT_EQ(client->Write("GET", 3, &count), 0);
      EXPECT_EQ(client->FlushOutput(), 0);
    }
    may_answer = true;
    char buf[16];
    EXPECT_EQ(client->Read(buf, sizeof buf, &count), 0);
    EXPECT_EQ(std::string(buf, count), "answer");
    server.join();
    EXPECT_EQ(server_got, "GET");
    (void)client->Close();
  }
}

// openssl s_server with one of the test certificates, echoing what it gets.
struct OpenSslServer {
  uint16_t port = nettest::FreePort();
  nettest::PeerProcess process;
  explicit OpenSslServer(const std::string& cert)
      : process({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                 TestCerts::Get().Path(cert + ".crt"), "-key", TestCerts::Get().Path(cert + ".key"),
                 "-tlsextdebug", "-naccept", "1"}) {}
  bool Ready() { return process.WaitForOutput("ACCEPT", nettest::kPeerStartSeconds); }
};

class SslSession2ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestCerts::Get().ok());
    setenv("SSL_CERT_FILE", TestCerts::Get().Path("ca.crt").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("SSL_CERT_FILE");
    TlsVerifyCert = true;
  }
  BmTcpConn* Connect(const std::string& host) {
    BmTcpConn* conn = nullptr;
    EXPECT_EQ(ConnectTcp(BmStr::FromText(host.c_str()), 0, &conn, true), 0);
    return conn;
  }
};

TEST_F(SslSession2ClientTest, TrustedServerCarriesDataBothWaysAndSeesTheName) {
  OpenSslServer server("server");
  ASSERT_TRUE(server.Ready());
  std::string host = "localhost:" + std::to_string(server.port);
  BmTcpConn* conn = Connect(host);
  ASSERT_NE(conn, nullptr);
  BmConnWrapper* session = nullptr;
  ASSERT_EQ(CreateClientTlsSession(conn, BmStr::FromText(host.c_str()), &session), 0)
      << GetFailureText(8).Text();
  conn->Release();  // the session holds its own reference
  uint64_t count = 0;
  ASSERT_EQ(session->Write("ping from tarvo\n", 16, &count), 0);
  ASSERT_EQ(session->FlushOutput(), 0);
  EXPECT_TRUE(server.process.WaitForOutput("ping from tarvo"));
  EXPECT_NE(server.process.output().find("server name"), std::string::npos);
  server.process.WriteInput("pong\n");
  char buf[16];
  ASSERT_EQ(session->Read(buf, sizeof buf, &count), 0);
  EXPECT_EQ(std::string(buf, count), "pong\n");
  EXPECT_EQ(session->Close(), 0);
}

TEST_F(SslSession2ClientTest, UntrustedOrMisnamedServerFailsTheHandshake) {
  struct Case {
    const char* cert;
    const char* host;
  } cases[] = {{"self", "localhost"}, {"other", "localhost"}, {"server", "127.0.0.2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cert);
    OpenSslServer server(c.cert);
    ASSERT_TRUE(server.Ready());
    std::string host = std::string(c.host) + ":" + std::to_string(server.port);
    BmTcpConn* conn = Connect("127.0.0.1:" + std::to_string(server.port));
    ASSERT_NE(conn, nullptr);
    BmConnWrapper* session = nullptr;
    ASSERT_EQ(CreateClientTlsSession(conn, BmStr::FromText(host.c_str()), &session), 8);
    EXPECT_EQ(session, nullptr);
    EXPECT_STREQ(GetLastRaisedMessageForTest(), "SSL_connect failed");
    EXPECT_NE(std::string(GetFailureText(8).Text()).find("certificate"), std::string::npos)
        << GetFailureText(8).Text();
    EXPECT_EQ(conn->RefCount(), 1);
    EXPECT_NE(conn->socket(), platform::kNoSocket);
    EXPECT_EQ(conn->Close(), 0);
  }
}

TEST_F(SslSession2ClientTest, VerificationOffAcceptsAnyCertificate) {
  TlsVerifyCert = false;
  OpenSslServer server("self");
  ASSERT_TRUE(server.Ready());
  BmTcpConn* conn = Connect("127.0.0.1:" + std::to_string(server.port));
  BmConnWrapper* session = nullptr;
  ASSERT_EQ(CreateClientTlsSession(conn, BmStr::FromText("localhost"), &session), 0);
  conn->Release();
  EXPECT_EQ(session->Close(), 0);
}

// A handshaken pair over loopback: our counting client, and a server
// session on a thread that reads everything until the client's end.
struct SessionPair {
  nettest::Listener listener;
  std::thread server;
  std::string received;
  std::atomic<bool> server_started{false};
  BmTcpConn* conn = nullptr;
  CountingSession* client = nullptr;
  SslSession2* server_session = nullptr;

  explicit SessionPair(bool buffered, bool keep_server_open = false) {
    server = std::thread([this, keep_server_open] {
      int fd = listener.Accept();
      auto* c = new BmTcpConn(fd, true);
      server_session = new SslSession2(c, TestServerContext());
      c->Release();
      if (server_session->Start() != 0) return;
      server_started = true;
      if (keep_server_open) return;
      char buf[65536];
      uint64_t count = 0;
      server_session->quiet = true;
      while (server_session->Read(buf, sizeof buf, &count) == 0) received.append(buf, count);
    });
    TlsVerifyCert = false;
    int fd = nettest::ConnectClient(listener.port);
    conn = new BmTcpConn(fd, buffered);
    client = new CountingSession(conn, BmStr::FromText("localhost"));
    start_status = client->Start();
    TlsVerifyCert = true;
  }
  // Ends the client and waits for the server's reader.
  // Ends the client: its end of the stream first, so that the server reads
  // everything before the socket closes (a close with unread session
  // tickets would reset the connection).
  void Finish() {
    if (client != nullptr) (void)client->Close();
    client = nullptr;
    if (conn != nullptr) conn->Shutdown();
    if (server.joinable()) server.join();
    if (conn != nullptr) (void)conn->Close();
    conn = nullptr;
  }
  ~SessionPair() {
    Finish();
    if (server_session != nullptr) server_session->Release();
  }
  int start_status = -1;
};

TEST(SslSession2Test, WritesGatherIntoSixteenKilobyteRuns) {
  ASSERT_NE(TestServerContext(), nullptr);
  struct Case {
    const char* name;
    bool buffered;
    std::vector<uint64_t> writes;
    std::vector<uint64_t> sends;
    uint64_t pending;
  } cases[] = {
      {"exactly full", true, {16000, 384}, {}, 16384},
      {"100 + 16,300", true, {100, 16300}, {16384}, 16},
      {"100 + 20,000", true, {100, 20000}, {100, 20000}, 0},
      {"unbuffered", false, {10, 20}, {10, 20}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionPair pair(c.buffered);
    ASSERT_EQ(pair.start_status, 0);
    std::string data;
    for (uint64_t n : c.writes) {
      std::string piece(n, static_cast<char>('a' + data.size() % 26));
      uint64_t count = 0;
      ASSERT_EQ(pair.client->Write(piece.data(), n, &count), 0);
      data += piece;
    }
    EXPECT_EQ(pair.client->sends, c.sends);
    EXPECT_EQ(pair.client->write_pending(), c.pending);
    pair.Finish();
    EXPECT_TRUE(pair.received == data)
        << pair.received.size() << " of " << data.size();  // Close sent what was pending
  }
}

// Server records wait for the session's next wait, flush or unbuffered
// write: an answer written unbuffered, or buffered and flushed, is on its
// way (with the session tickets) before the server does anything else.
TEST(SslSession2Test, ServerSendsWhatItHoldsBeforeWaiting) {
  ASSERT_NE(TestServerContext(), nullptr);
  for (bool buffered : {true, false}) {
    SCOPED_TRACE(buffered);
    nettest::Listener listener;
    std::atomic<bool> client_read{false};
    std::string server_got;
    std::thread server([&] {
      auto* conn = new BmTcpConn(listener.Accept(), buffered);
      auto* session = new SslSession2(conn, TestServerContext());
      conn->Release();
      uint64_t count = 0;
      if (session->Start() == 0 && session->Write("answer", 6, &count) == 0 &&
          (!buffered || session->FlushOutput() == 0)) {
        // Nothing more from the server until the client has read.
        for (int i = 0; i < 2000 && !client_read; ++i) usleep(10000);
        char buf[16];
        if (session->Read(buf, sizeof buf, &count) == 0) server_got.assign(buf, count);
      }
      (void)session->Close();
    });
    BmConnWrapper* client = nullptr;
    ASSERT_EQ(ConnectTestClient(listener.port, &client), 0);
    char buf[16];
    uint64_t count = 0;
    EXPECT_EQ(client->Read(buf, sizeof buf, &count), 0);
    EXPECT_EQ(std::string(buf, count), "answer");
    client_read = true;
    EXPECT_EQ(client->Write("ack", 3, &count), 0);
    EXPECT_EQ(client->FlushOutput(), 0);
    server.join();
    EXPECT_EQ(server_got, "ack");
    (void)client->Close();
  }
}

// Records that do not fit beside the held ones leave with them in one
// send: a mix of small and large writes arrives whole and in order.
TEST(SslSession2Test, ServerAnswerOfMixedWritesArrivesWhole) {
  ASSERT_NE(TestServerContext(), nullptr);
  for (bool buffered : {true, false}) {
    SCOPED_TRACE(buffered);
    const std::vector<uint64_t> writes = {10, 40000, 5, 16384, 300, 200000, 7};
    std::string sent;
    for (uint64_t n : writes) {
      sent += std::string(n, static_cast<char>('a' + sent.size() % 26));
    }
    nettest::Listener listener;
    std::thread server([&] {
      auto* conn = new BmTcpConn(listener.Accept(), buffered);
      auto* session = new SslSession2(conn, TestServerContext());
      conn->Release();
      uint64_t count = 0;
      if (session->Start() == 0) {
        uint64_t at = 0;
        for (uint64_t n : writes) {
          if (session->Write(sent.data() + at, n, &count) != 0) break;
          at += n;
        }
      }
      (void)session->Close();
    });
    int fd = nettest::ConnectClient(listener.port);
    auto* conn = new BmTcpConn(fd, true);
    conn->SetReadWait(20000);
    TlsVerifyCert = false;
    auto* client = new SslSession2(conn, BmStr::FromText("localhost"));
    conn->Release();
    EXPECT_EQ(client->Start(), 0);
    TlsVerifyCert = true;
    client->quiet = true;  // the server ends without a closure alert
    std::string got;
    char buf[65536];
    uint64_t count = 0;
    while (got.size() < sent.size() && client->Read(buf, sizeof buf, &count) == 0 && count > 0) {
      got.append(buf, count);
    }
    server.join();
    EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size();
    (void)client->Close();
  }
}

// A handshake that fails sends its alert before the session reports it.
TEST(SslSession2Test, FailedHandshakeSendsItsAlert) {
  ASSERT_NE(TestServerContext(), nullptr);
  nettest::Listener listener;
  int client = nettest::ConnectClient(listener.port);
  auto* conn = new BmTcpConn(listener.Accept(), true);
  auto* session = new SslSession2(conn, TestServerContext());
  conn->Release();
  const char kEmptyHello[] = "\x16\x03\x01\x00\x04\x01\x00\x00\x00";  // a ClientHello of no bytes
  ASSERT_EQ(send(client, kEmptyHello, sizeof kEmptyHello - 1, 0), 9);
  EXPECT_EQ(session->Start(), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "SSL_accept failed");
  session->Release();
  unsigned char reply[8] = {};
  ASSERT_GE(recv(client, reply, sizeof reply, 0), 2);
  EXPECT_EQ(reply[0], 0x15);  // an alert record
  close(client);
}

TEST(SslSession2Test, StartRefusesBadStates) {
  auto* conn = new BmTcpConn(platform::kNoSocket, true);
  uint64_t count = 0;
  ASSERT_EQ(conn->Write("x", 1, &count), 0);
  auto* session = new SslSession2(conn, BmStr::FromText("localhost"));
  EXPECT_EQ(session->Start(), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Non-empty connection cache");
  session->Release();
  auto* server = new SslSession2(conn, static_cast<SSL_CTX*>(nullptr));
  EXPECT_EQ(server->Start(), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "No SSL context has been provided");
  server->Release();
  conn->Release();
}

TEST(SslSession2Test, ReadAfterThePeerClosedFails) {
  ASSERT_NE(TestServerContext(), nullptr);
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet);
    SessionPair pair(true, true);
    ASSERT_EQ(pair.start_status, 0);
    pair.server.join();
    (void)pair.server_session->Close();
    pair.server_session = nullptr;
    pair.client->quiet = quiet;
    char buf[8];
    uint64_t count = 0;
    if (quiet) {
      EXPECT_EQ(pair.client->Read(buf, sizeof buf, &count), 3);
    } else {
      EXPECT_EQ(pair.client->Read(buf, sizeof buf, &count), 8);
      EXPECT_STREQ(GetLastRaisedMessageForTest(), "SSL_read() failed");
    }
  }
}

TEST(SslSession2Test, CloseAnswersZeroWhenThePendingSendFails) {
  ASSERT_NE(TestServerContext(), nullptr);
  SessionPair pair(true);
  ASSERT_EQ(pair.start_status, 0);
  uint64_t count = 0;
  ASSERT_EQ(pair.client->Write("late", 4, &count), 0);
  ASSERT_EQ(pair.client->CloseHandle(), 0);
  CountingSession* client = pair.client;
  pair.client = nullptr;
  EXPECT_EQ(client->Close(), 0);
}

}  // namespace

#include "net/tls_server_start.h"
#include "support/log_capture.h"

namespace {

TEST(StartHttpsSessionTest, LogsTheRequestAndTheFailedHandshake) {
  ASSERT_NE(TestServerContext(), nullptr);
  ScopedLogCapture log;
  nettest::Listener listener;
  int client = nettest::ConnectClient(listener.port);
  auto* conn = new BmTcpConn(listener.Accept(), true);
  ASSERT_EQ(send(client, "GET / HTTP/1.0\r\n\r\n", 18, 0), 18);  // plain HTTP on an HTTPS port
  BmConnWrapper* session = nullptr;
  EXPECT_EQ(StartHttpsSession(conn, TestServerContext(), 0x7F000001, &session), 8);
  EXPECT_EQ(session, nullptr);
  auto lines = log.TextsOf("http-server");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "HTTPS (2) request from 127.0.0.1");
  EXPECT_EQ(lines[1].rfind("connWrapper->Start() failed: SSL_accept failed", 0), 0u) << lines[1];
  EXPECT_EQ(log.TextsOf("").size(), 1u);
  EXPECT_EQ(conn->RefCount(), 1);
  (void)conn->Close();
  close(client);
}

}  // namespace

namespace {

// In a fresh process (each allocator mode): loaded before anything else of
// OpenSSL ran, OpenSSL allocates through the program's allocator; after
// another caller made OpenSSL allocate, it keeps the C library's. Either
// way a handshake and an answer go through.
TEST(OpenSslAllocatorTest, LoadingFirstHandsOverTheProgramAllocator) {
  ASSERT_TRUE(TestCerts::Get().ok());
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new process, OpenSSL untouched
  const char* saved_mode = getenv("MEMORY_MIMALLOC");
  std::string restore = saved_mode != nullptr ? saved_mode : "";
  for (const char* mode : {"0", "1"}) {
    setenv("MEMORY_MIMALLOC", mode, 1);
    for (bool touched_first : {false, true}) {
      SCOPED_TRACE(std::string("MEMORY_MIMALLOC=") + mode +
                   (touched_first ? ", OpenSSL used first" : ""));
      EXPECT_EXIT(
          {
            if (touched_first) OPENSSL_free(OPENSSL_malloc(16));
            int code = 0;
            if (LoadOpenSslLibraries() != 0) code |= 1;
            if (OpenSslUsesProgramAllocator() == touched_first) code |= 2;
            if (AllocatorMode.load() != (mode[0] == '1' ? kAllocatorMimalloc
                                                        : kAllocatorProcessHeap)) {
              code |= 4;
            }
            TestHttpsServer server;
            std::string body = RunCommand(
                "curl -s --max-time 10 --cacert " + ShellQuote(TestCerts::Get().Path("ca.crt")) +
                " https://localhost:" + std::to_string(server.listener.port) + "/");
            if (body != "hello") code |= 8;
            _exit(code);  // no leak check of the half-torn-down child
          },
          ::testing::ExitedWithCode(0), "");
    }
  }
  if (saved_mode != nullptr) {
    setenv("MEMORY_MIMALLOC", restore.c_str(), 1);
  } else {
    unsetenv("MEMORY_MIMALLOC");
  }
}

}  // namespace
