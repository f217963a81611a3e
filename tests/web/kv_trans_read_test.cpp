// Request reading over real connections: python3 raw sockets and curl.
#include <sys/socket.h>
#include <zlib.h>

#include <mutex>
#include <string>

#include "base/runtime_hooks.h"
#include "net/bm_tcp_conn.h"
#include "support/log_capture.h"
#include "web/fixed_path_table.h"
#include "web_test_server.h"

namespace {

using webtest::BodyOf;
using webtest::CountOf;
using webtest::HeaderOf;
using webtest::WebTestServer;

// Answers with what the transaction read, in single mode so that the
// connection may stay.
int EchoHandler(KvTrans* trans) {
  // Buffering comes first because contentLength and bodyBuffer are read below. A chunked body then
  // reports its decoded size, so "hello" and " world" give length=11. A body that is refused
  // returns its status here and nothing is echoed.
  if (int status = trans->BufferRequestBody()) return status;
  std::string text =
      "method=" + std::string(trans->method.Text()) + "\nurl=" + trans->url.ToText().Text() +
      "\nmedia=" + trans->reqMediaType.Text() + "\ncharset=" + trans->reqCharset.Text() +
      "\nlength=" + std::to_string(trans->contentLength) + "\nlogin=" + trans->authLogin.Text() +
      "\npassword=" + trans->authPassword.Text() + "\nbody=" +
      std::string(reinterpret_cast<const char*>(trans->bodyBuffer->data), trans->bodyBuffer->size) +
      "\n";
  if (int status = trans->SetRespWriteMode(2)) return status;
  return trans->WriteResp(text.data(), text.size());
}

// Keeps /echo registered for the length of one test. The server is left to the tests, since they
// need different settings such as keep-alive or a size limit.
class KvTransReadTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterFixedPathHandler("/echo", &EchoHandler); }
  void TearDown() override { RegisterFixedPathHandler("/echo", nullptr); }
};

TEST_F(KvTransReadTest, MalformedRequestLinesAreRefused) {
  ScopedLogCapture log;
  WebTestServer server;
  struct Case {
    const char* request;
    const char* answer_start;  // "" for no answer at all
    const char* log;
  } cases[] = {
      {"GET /echo\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", "Error in request command"},
      {"GET echo HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n",
       "Error in request command"},
      {"GET /a:b HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", "Url path is not allowed"},
      {"GET /echo HTTP/1.1\r\nHost: localhost\r\nno colon here\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n",
       "Unable to read request header: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    std::string reply = server.Raw(c.request);
    if (*c.answer_start == 0) {
      EXPECT_EQ(reply, "<closed>");
    } else {
      // rfind with position 0 can match at the very start alone, so this is a prefix test: the
      // status line must come first and the rest of the reply is free.
      EXPECT_EQ(reply.rfind(c.answer_start, 0), 0u) << reply;
      // Raw appends a marker that tells how the connection stood at the end, <closed>, <reset> or
      // <open>; a refused request line must also end the connection.
      EXPECT_NE(reply.find("<closed>"), std::string::npos);
    }
    bool logged = false;
    // Log texts are compared by their start, because the header error continues after its colon
    // with details the test leaves open.
    for (const auto& text : log.TextsOf("tarvo")) logged |= text.rfind(c.log, 0) == 0;
    EXPECT_TRUE(logged);
  }
}

TEST_F(KvTransReadTest, UrlHeadersAndBodyAreRead) {
  ScopedLogCapture log;
  WebTestServer server;
  // Media type and charset come in mixed case, the charset in quotes too, and have to be read as
  // text/xml and utf-8. The declared length is 16 while 21 bytes are sent, so EXTRA must stay out
  // of the echoed body.
  std::string reply = server.Raw(
      "POST /echo?q=1 HTTP/1.1\r\nHost: localhost\r\nContent-Type: Text/XML; Charset=\"UTF-8\"\r\n"
      "Content-Length: 16\r\n\r\n0123456789abcdefEXTRA");
  std::string body = BodyOf(reply);
  EXPECT_NE(body.find("url=http://localhost/echo?q=1\n"), std::string::npos) << body;
  EXPECT_NE(body.find("media=text/xml\ncharset=utf-8\nlength=16\n"), std::string::npos) << body;
  EXPECT_NE(body.find("body=0123456789abcdef\n"), std::string::npos) << body;
  auto init = log.TextsOf("web_req_init");
  ASSERT_FALSE(init.empty());
  EXPECT_EQ(init[0], "http://localhost/echo?q=1\t127.0.0.1");

  // With neither a length nor a transfer encoding the body counts as empty, which the echo shows
  // as length=0, and the handler still runs. The port given in Host stays in the URL.
  reply = server.Raw("POST /echo HTTP/1.1\r\nHost: h:81\r\n\r\n");
  EXPECT_NE(BodyOf(reply).find("url=http://h:81/echo\n"), std::string::npos);
  EXPECT_NE(BodyOf(reply).find("length=0\n"), std::string::npos);
}

// Framing that two readers of one request could read two ways is refused
// before any body byte is read: one 400, the connection closed, and never
// a second answer made of the body's bytes.
TEST_F(KvTransReadTest, AmbiguousFramingIs400AndClosed) {
  // The setting and the request heads both allow keep-alive, so a connection that ends here ends
  // because of the refusal and not because it would have closed anyway.
  WebTestServer server("USE-KEEP-ALIVE: 1\n");
  const std::string smuggled = "GET /echo?smuggled HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n";
  const std::string head = "POST /echo HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\n";
  // The first entry shows the two readings: a length of 3 ends the body after abc, while 47 would
  // also take in the first 44 bytes of the request behind it. The other lengths fail for their
  // form, such as a sign, a hex prefix, a trailing blank or a number too large for 64 bits.
  const char* framings[] = {
      "Content-Length: 3\r\nContent-Length: 47\r\n",
      "Content-Length: abc\r\n",
      "Content-Length: -1\r\n",
      "Content-Length: +3\r\n",
      "Content-Length: 0x10\r\n",
      "Content-Length: 3 \r\n",
      "Content-Length: 3, 3\r\n",
      "Content-Length: 99999999999999999999999\r\n",
      "Content-Length : 3\r\n",
      "Transfer-Encoding: gzip, chunked\r\n",
      "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
      "Transfer-Encoding: identity\r\n",
      "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n",
      "Host: x/tarvo_info?\r\n",
      "Host: x/admin.htm?\r\n",
      "Host: a@b\r\n",
      "Host: a\\b\r\n",
      "Host: a#b\r\n",
      "Host: :80\r\n",
      "Host: a:\r\n",
      "Host: []:80\r\n",
      "Host:\r\n",
      "Host: a\r\nHost: b\r\n",
  };
  for (const char* framing : framings) {
    SCOPED_TRACE(framing);
    // The entry ends with its own line break, so the next one closes the head. Then come the three
    // body bytes abc and a complete second request, which would be answered with its own URL if
    // the server read on.
    std::string reply = server.Raw(head + framing + "\r\nabc" + smuggled);
    EXPECT_EQ(reply.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << reply;
    EXPECT_EQ(CountOf(reply, "HTTP/1.1 "), 1) << reply;
    EXPECT_EQ(reply.find("smuggled"), std::string::npos) << reply;
  }
  // The same value twice is one length; a chunk size beyond 15 hex digits
  // is refused.
  std::string reply = server.Raw(head + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_NE(reply.find("body=abc\n"), std::string::npos) << reply;
  // The size line is 1 followed by sixteen zeros, in hex 2 to the power of 64. That is one more
  // than an unsigned 64-bit number can hold, so a reader without a digit limit would wrap it to 0
  // and see the last chunk.
  reply = server.Raw(head + "Transfer-Encoding: chunked\r\n\r\n10000000000000000\r\nab");
  EXPECT_EQ(reply.rfind("HTTP/1.1 400 ", 0), 0u) << reply;
}

TEST_F(KvTransReadTest, ChunkedBodiesAreDecodedAndTheNextRequestFollows) {
  WebTestServer server("USE-KEEP-ALIVE: 1\n");
  // Chunk sizes are hex and end at the semicolon, so 5;ext=1 announces five bytes. The trailer
  // line after the zero chunk has to be consumed with the body, or it would be taken for the start
  // of the GET that follows.
  std::string reply = server.Raw(
      "POST /echo HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nTrailer: x\r\n\r\n"
      "GET /echo HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(CountOf(reply, "HTTP/1.1 200 OK\r\n"), 2) << reply;
  EXPECT_NE(reply.find("length=11\nlogin=\npassword=\nbody=hello world\n"), std::string::npos)
      << reply;
  EXPECT_NE(reply.find("method=GET"), std::string::npos);
  EXPECT_NE(reply.find("<open>"), std::string::npos);  // kept for a third request

  // Broken framing is a bad request and ends the connection.
  reply = server.Raw("POST /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 400 ", 0), 0u) << reply;
}

TEST_F(KvTransReadTest, BodiesAboveMaxReqSizeAre413AndClosed) {
  WebTestServer server("MAX-REQ-SIZE: 100\nUSE-KEEP-ALIVE: 1\n");
  // Both requests pass the limit of 100, but at different moments. The first declares 101 bytes,
  // so its head is enough to refuse it. The second declares nothing: hex 50 is 80 bytes, so one
  // chunk still fits and the second brings the total to 160.
  struct Case {
    std::string request;
  } cases[] = {
      {"POST /echo HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\nContent-Length: 101\r\n\r\n" +
       std::string(101, 'x')},
      {"POST /echo HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
       "50\r\n" +
       std::string(80, 'x') + "\r\n50\r\n" + std::string(80, 'x') + "\r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    std::string reply = server.Raw(c.request);
    EXPECT_EQ(reply.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u) << reply;
    // Setting and request allow keep-alive here too, so the close belongs to the refusal. Body
    // bytes left unread on a kept connection would be parsed as the next request.
    EXPECT_EQ(HeaderOf(reply, "Connection"), "close");
    EXPECT_EQ(reply.find("<open>"), std::string::npos);
  }
  // At the limit the body is served.
  std::string reply =
      server.Raw("POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'y'));
  EXPECT_NE(reply.find("length=100\n"), std::string::npos);
}

TEST_F(KvTransReadTest, DeflatedBodiesAreInflatedWithinTheLimit) {
  WebTestServer server("MAX-REQ-SIZE: 1000\n");
  // compressBound gives the largest size the result can have, so the buffer is big enough for
  // compress. That call then sets size to the bytes it wrote, and the string is cut to them. The
  // result is in zlib format, with header and checksum.
  auto deflated = [](const std::string& text) {
    uLongf size = compressBound(text.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size,
             reinterpret_cast<const Bytef*>(text.data()), text.size());
    out.resize(size);
    return out;
  };
  std::string small = deflated("abc abc abc");
  std::string reply =
      server.Raw("POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Encoding: deflate\r\nContent-Length: " +
                 std::to_string(small.size()) + "\r\n\r\n" + small);
  // The handler sees the inflated size of 11, not the Content-Length that was sent for the
  // compressed bytes.
  EXPECT_NE(reply.find("length=11\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("body=abc abc abc\n"), std::string::npos);

  // A small body that inflates beyond the limit is refused like a large one.
  std::string bomb = deflated(std::string(5000, 'z'));
  // Makes sure of the premise: the bytes sent stay below the limit of 1000, so the 413 can come
  // only from the 5000 bytes they inflate to.
  ASSERT_LT(bomb.size(), 1000u);
  reply = server.Raw("POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Encoding: deflate\r\nContent-Length: " +
                     std::to_string(bomb.size()) + "\r\n\r\n" + bomb);
  EXPECT_EQ(reply.rfind("HTTP/1.1 413 ", 0), 0u) << reply;
}

TEST_F(KvTransReadTest, BasicLoginsComeWithEveryRequest) {
  WebTestServer server("USE-KEEP-ALIVE: 1\n");
  // "dXNlcjpwYTpzcw==" is user:pa:ss; the second request names another
  // scheme and the third none: neither keeps the first login.
  std::string reply = server.Raw(
      "GET /echo HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\nAuthorization: Basic "
      "dXNlcjpwYTpzcw==\r\n\r\n"
      "GET /echo HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\nAuthorization: Bearer abc\r\n\r\n"
      "GET /echo HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\nAuthorization: basic "
      "dXNlcjpwYTpzcw==\r\n\r\n");
  // The split is made at the first colon, so user:pa:ss gives the login user and the password
  // pa:ss.
  EXPECT_EQ(CountOf(reply, "login=user\npassword=pa:ss\n"), 1) << reply;
  EXPECT_EQ(CountOf(reply, "login=\npassword=\n"), 2) << reply;

  // Credentials that cannot be read: 400, and the connection closes. So
  // are Base64 with a blank inside or a wrong padding, and two headers.
  for (const char* value :
       {"NTLM TlRMTVNTUAAB", "NTLM !!!!", "NTLM TlRMTVNTUAADAAAA", "Basic dXNl cjpwYTpzcw==",
        "Basic dXNlcjpwYTpzcw=", "Basic dXNlcjpwYTpzcw", "Basic dXNlcjpwYTpzcw===",
        "Basic dXNl=cjpwYTpzcw==", "Basic dXNlcjpwYTpzcw==\r\nAuthorization: Basic YTpi",
        "Basic dXNlcjpwYTpzcw==\r\nauthorization: Bearer abc"}) {
    // The value is put in raw, so the two entries with a line break bring a second authorization
    // header of their own. A well-formed request follows on the same connection, and a second
    // status line would show that it was still read.
    reply = server.Raw(std::string("GET /echo HTTP/1.1\r\nHost: localhost\r\nAuthorization: ") +
                       value + "\r\n\r\nGET /echo HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 400 ", 0), 0u) << value << "\n" << reply;
    EXPECT_EQ(CountOf(reply, "HTTP/1.1 "), 1) << reply;
  }
}

// A head far beyond the header limit is answered with a status line
// before the connection closes: what the client still sends is read away,
// so the close does not reset the connection under the answer.
TEST_F(KvTransReadTest, AnOversizedHeadGetsItsStatusLine) {
  WebTestServer server("");
  const std::string reply =
      server.Raw("GET /echo HTTP/1.1\r\nHost: localhost\r\nAuthorization: Basic " +
                 std::string(1300000, 'A') + "\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 431 ", 0), 0u) << reply.substr(0, 200);
  EXPECT_EQ(reply.find("<reset>"), std::string::npos) << reply.substr(0, 200);
}

// The log hook below captures nothing, so the text it collects has to live at namespace scope. The
// lock covers it because the hook may run on a server thread while the test thread reads.
std::mutex appended_lock;
std::string appended;

TEST_F(KvTransReadTest, LoggedRequestsKeepNoCredentials) {
  ScopedLogCapture log;
  // Hooks are shared by the whole process, so the old one is kept and put back once the server is
  // gone.
  auto saved = GetRuntimeHooks().append_log_file;
  GetRuntimeHooks().append_log_file = [](const char* name, const char* bytes) {
    std::lock_guard<std::mutex> guard(appended_lock);
    if (strcmp(name, "tarvo") == 0) appended += bytes;
  };
  {
    // The inner block destroys the server before the hook is restored and the text is checked. The
    // pattern /echo* selects the first request, query included, and must leave the second one out
    // of the log.
    WebTestServer server("LOG-REQUEST: /echo*\n");
    (void)server.Raw(
        "POST /echo?x HTTP/1.1\r\nHost: localhost\r\nAuthorization: Basic dXNlcjpzZWNyZXQ=\r\n"
        "Cookie: SessionID=42\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\nbody");
    (void)server.Raw("GET /other HTTP/1.1\r\nHost: localhost\r\n\r\n");
  }
  GetRuntimeHooks().append_log_file = saved;
  std::lock_guard<std::mutex> guard(appended_lock);
  // The log has to begin with this request. Authorization and Cookie keep their names and have
  // their values replaced by ***, while headers such as Host stay readable.
  EXPECT_EQ(appended.rfind("POST /echo?x HTTP/1.1\r\nHost: localhost\r\nAuthorization: ***\r\nCookie: ***\r\n",
                           0),
            0u)
      << appended;
  EXPECT_NE(appended.find("Content-Length: 4\r\n\r\nbody\r\n\r\n"), std::string::npos);
  EXPECT_NE(appended.find("HTTP/1.1 200 OK\r\n"), std::string::npos);  // the answer too
  EXPECT_EQ(appended.find("dXNlcjpzZWNyZXQ"), std::string::npos);
  EXPECT_EQ(appended.find("/other"), std::string::npos);
}

}  // namespace

namespace {

// Reads a socket time-out back from the system in milliseconds: 20 seconds and 0 microseconds give
// 20000. A failed call gives UINT64_MAX, which matches no expected answer; 0 would not do, as it
// is what a socket without a time-out reports.
uint64_t SocketTimeoutMs(int socket, int option) {
  timeval time{};
  socklen_t length = sizeof time;
  if (getsockopt(socket, SOL_SOCKET, option, &time, &length) != 0) return UINT64_MAX;
  return static_cast<uint64_t>(time.tv_sec) * 1000 + static_cast<uint64_t>(time.tv_usec) / 1000;
}

// Answers with the time-outs the transaction's socket has while it serves.
int SocketTimeoutsHandler(KvTrans* trans) {
  const int socket = trans->tcpConn->socket();
  std::string text = "receive=" + std::to_string(SocketTimeoutMs(socket, SO_RCVTIMEO)) +
                     " send=" + std::to_string(SocketTimeoutMs(socket, SO_SNDTIMEO));
  if (int status = trans->SetRespWriteMode(2)) return status;
  return trans->WriteResp(text.data(), text.size());
}

// Whether the socket took its time-outs over from the listening socket or
// the transaction set them, the first request is read with the first
// request's wait and sends wait TCP-SRV-TIMEOUT, also when the setting
// changed after the port started listening.
TEST_F(KvTransReadTest, SocketTimeoutsAreTheSameOnEveryRoad) {
  RegisterFixedPathHandler("/timeouts", &SocketTimeoutsHandler);
  struct Case {
    bool listen_timeouts;
    uint64_t changed_send_ms;  // 0: unchanged
    const char* answer;
  } cases[] = {
      {true, 0, "receive=20000 send=600000"},
      {false, 0, "receive=20000 send=600000"},
      {true, 9000, "receive=20000 send=9000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.listen_timeouts << " " << c.changed_send_ms);
    WebTestServer server("", c.listen_timeouts);
    // The setting changes after the server was built with its port. A time-out taken over from the
    // listening socket would still read 600000, so the expected 9000 shows that the transaction
    // applies the current setting itself.
    if (c.changed_send_ms != 0) GetServerSettings().tcpSrvTimeoutMs = c.changed_send_ms;
    EXPECT_EQ(server.Curl(server.Url("/timeouts")), c.answer);
  }
  RegisterFixedPathHandler("/timeouts", nullptr);
}

}  // namespace
