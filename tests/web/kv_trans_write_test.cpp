// Response writing, fixed replies, the error response and the request logs,
// through curl and python3 against the real transaction.
#include <atomic>
#include <string>

#include "base/raise_error.h"
#include "base/status_code.h"
#include "net/bm_tcp_conn.h"
#include "support/log_capture.h"
#include "web/connection_workers.h"
#include "web/fixed_path_table.h"
#include "web_test_server.h"

namespace {

using webtest::BodyOf;
using webtest::CountOf;
using webtest::HeaderOf;
using webtest::WebTestServer;

// Sends requests to small handlers that write, fail or ask for a login, and checks the bytes that
// come back and the lines that are logged. A table ties the handlers to their paths, and the
// fixture registers them around each test. One test needs no server and calls the mode setters on
// a bare transaction. The clock here is shared by threads: a handler advances it while it serves,
// and the replaced tick source reads it to time the request, so it is atomic.
std::atomic<uint64_t> fake_now{0};

// Mode 2 holds the body back until it is complete, so the headers can carry its length, here 3.
// With a known length the connection can stay open after the answer.
int SingleHandler(KvTrans* trans) {
  if (int status = trans->SetRespWriteMode(2)) return status;
  return trans->WriteResp("abc", 3);
}

// Sends the headers before the first body byte, so they cannot state a length. HTTP/1.1 then gets
// the body in chunks, and HTTP/1.0 gets it bare, ended by the close. Status and text are set
// first, because they leave with the headers.
int DirectHandler(KvTrans* trans) {
  trans->respStatus = 200;
  trans->respStatusText = BmStr::FromText("OK");
  if (int status = trans->WriteRespHeaders(false)) return status;
  return trans->WriteResp("direct", 6);
}

// Sets no write mode, because EnableDeflate already switches to mode 2; the length sent is
// therefore that of the compressed body. The same header is added twice to show that a repeated
// name is kept and does not replace the first.
int DeflateHandler(KvTrans* trans) {
  if (int status = trans->EnableDeflate()) return status;
  trans->AddRespHeader("X-Twice", "1");
  trans->AddRespHeader("X-Twice", "2");
  std::string text;
  for (int i = 0; i < 500; ++i) text += "line " + std::to_string(i) + "\n";
  return trans->WriteResp(text.data(), text.size());
}

// Fails with the status named by the query; the current error carries
// another code, so the status text stands in.
int FailHandler(KvTrans* trans) {
  // The order of the checks matters. The words json and soap only shape the answer and fall
  // through, while crlf and badheader end the call, so status= has to be in the query just when
  // neither of these two is.
  std::string query = trans->url.query.Text();
  if (query.find("json") != std::string::npos) trans->useJsonFault = true;
  if (query.find("soap") != std::string::npos) {
    if (int status = trans->CheckSoapContentType()) return status;
  }
  if (query.find("crlf") != std::string::npos) return RaiseError("first line\r\nsecond line");
  if (query.find("badheader") != std::string::npos) {
    // The handler still returns 0, so the 500 the client gets cannot come from its status: it is
    // the refused header alone that turns the request into an error.
    trans->AddRespHeader("X-Bad", "a\r\nInjected: 1");
    return 0;
  }
  (void)RaiseError("an unrelated earlier error");
  // Adding 7 skips the characters of status= and stoi stops at the first character that is no
  // digit, so status=19&json gives 19.
  return std::stoi(query.substr(query.find("status=") + 7));
}

int AuthHandler(KvTrans* trans) {
  if (strstr(trans->url.query.Text(), "json") != nullptr) trans->useJsonFault = true;
  (void)trans->SendAuthRequired(true, true);
  return 2;
}

// Advances the fake clock by the query's milliseconds.
int SlowHandler(KvTrans* trans) {
  fake_now += std::stoull(trans->url.query.Text());
  return SingleHandler(trans);
}

// Returns a non-zero status although the response is already set to 204. The log test expects no
// error entry for it, so 2 must not be treated like a failure.
int AnsweredHandler(KvTrans* trans) {
  trans->respStatus = 204;
  trans->respStatusText = BmStr::FromText("No Content");
  return 2;
}

// SetUp and TearDown both walk this table, so a handler added here is registered and cleared again
// without further code.
constexpr struct {
  const char* path;
  FixedPathHandler handler;
} kHandlers[] = {
    {"/single", &SingleHandler},     {"/direct", &DirectHandler}, {"/deflate", &DeflateHandler},
    {"/fail", &FailHandler},         {"/auth", &AuthHandler},     {"/slow", &SlowHandler},
    {"/answered", &AnsweredHandler},
};

class KvTransWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& h : kHandlers) RegisterFixedPathHandler(h.path, h.handler);
  }
  void TearDown() override {
    for (const auto& h : kHandlers) RegisterFixedPathHandler(h.path, nullptr);
  }
};

TEST_F(KvTransWriteTest, KeepAliveServesRequestsOnOneConnection) {
  WebTestServer server("USE-KEEP-ALIVE: 1\n");
  // Both URLs go to one curl call, since a connection can be reused only within the same process.
  // The response headers and the note about reuse are verbose output on stderr, so 2>&1 brings
  // them into the string.
  std::string out = server.Curl("-v -H 'Connection: keep-alive' " + server.Url("/single") + " " +
                                server.Url("/single") + " 2>&1");
  EXPECT_EQ(CountOf(out, "Content-Length: 3"), 2) << out;
  EXPECT_NE(out.find("Re-using existing connection"), std::string::npos) << out;
  // Between two requests the connection waits without a thread, and its
  // next request is served all the same.
  int fd = nettest::ConnectClient(server.port());
  std::string request = "GET /single HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n";
  // Two rounds on one socket are needed: the second shows that a connection that was parked is
  // picked up again, served and parked once more.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::string reply;
    // recv does not block here, so WaitFor can poll it. An answer may arrive in pieces, which are
    // collected until the blank line and the body abc are both there.
    ASSERT_TRUE(nettest::WaitFor([&] {
      char buf[512];
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) reply.append(buf, static_cast<size_t>(n));
      return reply.find("\r\n\r\nabc") != std::string::npos;
    }));
    EXPECT_NE(reply.find("Connection: Keep-Alive"), std::string::npos) << reply;
    // The client can have its answer a moment before the worker lets go of the connection, so the
    // count is polled too. Waiting for it makes sure that the next round starts from a parked
    // connection.
    EXPECT_TRUE(nettest::WaitFor([] { return GetConnectionWorkerCounts().parked == 1; }, 3))
        << "round " << round;
  }
  close(fd);

  // Without a length HTTP/1.1 answers in chunks and the connection stays;
  // HTTP/1.0 has no chunks, so its connection closes whatever it asked.
  std::string reply = server.Raw("GET /direct HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(HeaderOf(reply, "Transfer-Encoding"), "chunked");
  // The 6 is the hex size of "direct" and the 0 ends the body. Since the chunks mark the end, no
  // close is needed and the connection is still open.
  EXPECT_EQ(BodyOf(reply), "6\r\ndirect\r\n0\r\n\r\n<open>");
  reply = server.Raw("GET /direct HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(HeaderOf(reply, "Connection"), "close");
  EXPECT_EQ(BodyOf(reply), "direct<closed>");
}

TEST_F(KvTransWriteTest, WithoutKeepAliveEveryAnswerCloses) {
  // The settings are left at their defaults, without USE-KEEP-ALIVE. The request for keep-alive is
  // then not granted, although the length is known and the connection could stay.
  WebTestServer server;
  std::string reply = server.Raw("GET /single HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(HeaderOf(reply, "Content-Length"), "3");
  EXPECT_EQ(HeaderOf(reply, "Connection"), "close");
  EXPECT_EQ(BodyOf(reply), "abc<closed>");
}

TEST_F(KvTransWriteTest, DeflatedSingleModeBodyInflates) {
  WebTestServer server;
  TempDir scratch;
  std::string file = (scratch.path() / "body").string();
  // The headers go to standard output and the body to a file, which keeps the binary bytes out of
  // the string and leaves them compressed for the Python step.
  std::string headers = server.Curl("-D - -o " + ShellQuote(file) + " " + server.Url("/deflate"));
  EXPECT_NE(headers.find("Content-Encoding: deflate"), std::string::npos) << headers;
  EXPECT_NE(headers.find("X-Twice: 1\r\nX-Twice: 2\r\n"), std::string::npos);
  // zlib.decompress expects the zlib header and checksum, so a bare deflate stream would fail
  // here. Index 499 is the last of the 500 lines and shows that the end of the body arrived.
  std::string inflated =
      RunCommand(std::string(webtest::kPython) +
                 " -c 'import sys,zlib; d=zlib.decompress(open(sys.argv[1],\"rb\").read()); "
                 "print(len(d), d.splitlines()[499].decode())' " +
                 ShellQuote(file));
  std::string expected_length;
  for (int i = 0; i < 500; ++i) expected_length += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(inflated, std::to_string(expected_length.size()) + " line 499");
  // Content-Length counts the compressed bytes, which is the size of the file curl wrote.
  EXPECT_EQ(HeaderOf(headers, "Content-Length"), std::to_string(std::filesystem::file_size(file)));
}

TEST_F(KvTransWriteTest, ModeChangesThatWouldBreakTheResponseFail) {
  auto* trans = new KvTrans;
  trans->headersSent = true;
  EXPECT_EQ(trans->EnableDeflate(), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Response headers already sent.");
  EXPECT_FALSE(trans->deflate);  // a refused call leaves deflate off
  EXPECT_EQ(trans->SetRespWriteMode(2), 8);
  // Clearing the flag by hand makes changes possible again, so the next refusal has another cause.
  // Deflate has moved the transaction to mode 2, and leaving that mode is refused while deflate is
  // on.
  trans->headersSent = false;
  ASSERT_EQ(trans->EnableDeflate(), 0);
  EXPECT_EQ(trans->respWriteMode, 2);
  EXPECT_EQ(trans->SetRespWriteMode(1), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(),
               "Specified write mode cannot be used with deflate compression.");
  EXPECT_EQ(trans->respWriteMode, 2);
  trans->Release();
}

TEST_F(KvTransWriteTest, ErrorResponsesFollowTheClient) {
  WebTestServer server;
  // A browser: HTML, the status text as user text.
  std::string reply = server.Raw("GET /fail?status=19 HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << reply;
  EXPECT_EQ(HeaderOf(reply, "X-Error-Message"), "$USER:Access is denied");
  EXPECT_NE(BodyOf(reply).find("<body><b>Access is denied</b></body>\r\n<!--PADDING "),
            std::string::npos);
  EXPECT_EQ(CountOf(reply, "PADDING "), 50);

  // JSON: no error headers, no marker.
  reply = server.Raw("GET /fail?status=19&json HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(HeaderOf(reply, "X-Error-Msg"), "");
  EXPECT_EQ(HeaderOf(reply, "X-Error-Message"), "");
  // The message travels in the body alone. The JSON text is 57 bytes long, which is the 39 in hex
  // that stands before it as the chunk size.
  EXPECT_EQ(HeaderOf(reply, "Content-Type"), "application/json");
  // In one chunk: an HTTP/1.1 answer without a length is chunked even when
  // the connection closes after it.
  EXPECT_EQ(BodyOf(reply),
            "39\r\n{\"status\":\"error\",\"error\":{\"message\":\"Access is denied\"}}\r\n0\r\n\r\n"
            "<closed>");

  // SOAP 1.2 at UTF-8: the fault, bare.
  reply = server.Raw(
      "POST /fail?soap&status=19 HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
      "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(HeaderOf(reply, "Content-Type"), "application/soap+xml; charset=utf-8") << reply;
  EXPECT_NE(BodyOf(reply).find("<Fault><faultcode>Server</faultcode><faultstring>"),
            std::string::npos);

  // Line breaks never split a header line.
  reply = server.Raw("GET /fail?crlf HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // In this header the line break is written as %0D%0A, so the whole text stays on one line.
  EXPECT_EQ(HeaderOf(reply, "X-Error-Message").rfind("first line%0D%0Asecond line", 0), 0u)
      << reply;
  // The second header carries the text as a MIME encoded word, where Base64 covers the line break.
  // Python decodes it and takes the second line, which shows that the break itself was kept.
  EXPECT_EQ(HeaderOf(reply, "X-Error-Msg").rfind("=?utf-8?B?", 0), 0u);
  std::string decoded =
      RunCommand(std::string(webtest::kPython) +
                 " -c 'import sys,email.header as h; print(h.decode_header(sys.argv[1])[0][0]"
                 ".decode().splitlines()[1])' " +
                 ShellQuote(HeaderOf(reply, "X-Error-Msg")));
  EXPECT_EQ(decoded, "second line");

  // A handler's header with a line break is refused; the error answer
  // still goes out without it.
  reply = server.Raw("GET /fail?badheader HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 500 ", 0), 0u) << reply;
  EXPECT_EQ(reply.find("Injected"), std::string::npos);
  EXPECT_NE(HeaderOf(reply, "X-Error-Message").find("control character: X-Bad"), std::string::npos);
}

TEST_F(KvTransWriteTest, AuthRequiredOffersSchemesByClient) {
  WebTestServer server;
  // The handler makes the same call for all three requests. The difference comes from the client
  // header: without it Basic is the only offer, and with the value sent next NTLM follows as a
  // second header.
  std::string desktop = server.Raw("GET /auth HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(desktop.rfind("HTTP/1.1 401 Authorization required\r\n", 0), 0u);
  EXPECT_EQ(CountOf(desktop, "WWW-Authenticate: "), 1) << desktop;
  EXPECT_EQ(HeaderOf(desktop, "WWW-Authenticate"), "Basic realm=\"/\"");
  std::string web = server.Raw("GET /auth HTTP/1.1\r\nHost: localhost\r\nX-Qarso-Client: Web client 2\r\n\r\n");
  EXPECT_NE(web.find("WWW-Authenticate: Basic realm=\"/\"\r\nWWW-Authenticate: NTLM\r\n"),
            std::string::npos);
  std::string json = server.Raw("GET /auth?json HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(BodyOf(json),
            "{\"status\":\"error\",\"error\":{\"message\":\"Authorization required\"}}<closed>");
}

TEST_F(KvTransWriteTest, RequestLogsTimeAndReportFailures) {
  ScopedLogCapture log;
  WebTestServer server;
  // Time now moves only when the slow handler adds to the clock, so the logged durations are
  // exact, and requests to the other handlers take 0.
  KvTrans::tickCount = [] { return fake_now.load(); };
  for (const char* ms : {"250", "1000", "12500"})
    (void)server.Raw(std::string("GET /slow?") + ms + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
  (void)server.Raw("GET /fail?status=3 HTTP/1.1\r\nHost: localhost\r\n\r\n");
  (void)server.Raw("OPTIONS /fail?status=3 HTTP/1.1\r\nHost: localhost\r\n\r\n");
  (void)server.Raw("GET /fail?status=20 HTTP/1.1\r\nHost: localhost\r\n\r\n");
  (void)server.Raw("GET /answered HTTP/1.1\r\nHost: localhost\r\n\r\n");
  auto lines = log.TextsOf("web_req");
  // Three slow requests and four others give seven lines: a request is logged here whether it
  // succeeds, fails or was answered by its handler.
  ASSERT_EQ(lines.size(), 7u);
  // Milliseconds are logged as seconds without trailing zeros: 250 gives 0.25, 1000 gives 1 and
  // 12500 gives 12.5.
  EXPECT_EQ(lines[0], "http://localhost/slow?250\t127.0.0.1\t0.25\t");
  EXPECT_EQ(lines[1], "http://localhost/slow?1000\t127.0.0.1\t1\t");
  EXPECT_EQ(lines[2], "http://localhost/slow?12500\t127.0.0.1\t12.5\t");
  EXPECT_EQ(lines[3], "http://localhost/fail?status=3\t127.0.0.1\t0\t" +
                          std::string(GetStatusText(3).UnifySpaces().Text()));
  std::vector<std::string> errors;
  for (const auto& text : log.TextsOf("tarvo")) {
    if (text.rfind("Error occurred while processing ", 0) == 0) errors.push_back(text);
  }
  // Of the four requests after the slow ones only the GET with status 3 leaves an error entry.
  // OPTIONS with the same status, status 20 and the answered request leave none.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Error occurred while processing GET http://localhost/fail?status=3\r\n" +
                           std::string(GetStatusText(3).Text()));
}

}  // namespace
