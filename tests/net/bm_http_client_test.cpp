/*
 * Runs the HTTP client over real sockets against small local servers that send prepared replies
 * and keep the requests they got. A typical test activates a client for one method and URL, sets
 * its fields, sends, and then compares the status, the reply body or the raised message, and often
 * the bytes the server received. The transport switch, connection pool, cookies, hooks and default
 * credentials are shared by the whole process, so they are put back after use. A client takes one
 * activation, hence a new one for each request.
 */
#include "net/bm_http_client.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/raise_error.h"
#include "http_test_peer.h"
#include "net/connection_pool.h"
#include "net/cookie_store.h"
#include "net/http_client_settings.h"
#include "support/command_peer.h"

namespace {

using nettest::HasHeaderLine;
using nettest::HttpPeer;
using nettest::ParseUrl;
using nettest::Reply;

// These tests speak for the socket transport.
class HttpClientTest : public ::testing::Test {
 protected:
  // The switch is global and has to be off before the first request, or the tests would exercise
  // the system's HTTP stack.
  void SetUp() override { HttpUseSystemStack = false; }
  // Kept connections, cookies, the pool's clock and the hooks would otherwise carry over into the
  // next test. Default credentials are not reset here; the tests that set them clear them.
  void TearDown() override {
    HttpUseSystemStack = true;
    ClearConnectionPoolForTest();
    ClearCookieStoreForTest();
    SetConnectionPoolClockForTest(nullptr);
    GetHttpClientHooks() = HttpClientHooks();
  }
  // A client for method and URL with the defaults, keep-alive off unless asked.
  static void Activate(BmHttpClient* client, const char* method, const std::string& url,
                       bool keep = false) {
    // A failed ASSERT returns from this helper only, not from the test that called it.
    ASSERT_EQ(client->ActivateRequest(BmStr::FromText(method), ParseUrl(url)), 0);
    // Set after the activation, so the caller's choice is the one that holds when the request is
    // sent.
    client->keepAlive = keep ? 1 : 0;
  }
  // Taken by size, so a zero byte in a reply would not cut the text short.
  static std::string Body(const BmHttpClient& client) {
    return std::string(reinterpret_cast<const char*>(client.replyBody.data), client.replyBody.size);
  }
};

TEST_F(HttpClientTest, FollowsEightRedirectsAndRefusesTheNinth) {
  std::map<std::string, std::vector<nettest::PeerReply>> routes;
  for (int i = 0; i < 9; ++i) {
    // Each route leads to the next number. From /r1 the client follows eight redirects, r1 to r8,
    // and ends at /r9; from /r0 it would need a ninth.
    routes["/r" + std::to_string(i)] = {
        Reply("302 Found", "Location: /r" + std::to_string(i + 1) + "?q=1\r\n", "")};
  }
  routes["/r9"] = {Reply("200 OK", "Content-Type: text/plain; charset=utf-8\r\n", "done")};
  HttpPeer peer(routes);
  BmHttpClient eight;
  Activate(&eight, "GET", peer.Base() + "/r1");
  ASSERT_EQ(eight.SendRequest(), 0) << GetFailureText(8).Text();
  EXPECT_EQ(Body(eight), "done");
  // loadInfo ends with the address that finally answered, including the query from the last
  // Location header.
  EXPECT_STREQ(eight.loadInfo.url.ToText().Text(), (peer.Base() + "/r9?q=1").c_str());
  // The charset parameter is split off the content type.
  EXPECT_STREQ(eight.loadInfo.contentType.Text(), "text/plain");
  EXPECT_EQ(eight.respCode, 200);
  BmHttpClient nine;
  Activate(&nine, "GET", peer.Base() + "/r0");
  EXPECT_EQ(nine.SendRequest(), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(),
               "Maximal number if HTTP redirect responses exceeded.");
  // Even after a failed send the client counts as activated and refuses a second request.
  EXPECT_EQ(nine.ActivateRequest(BmStr::FromText("GET"), ParseUrl(peer.Base())), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "HTTP request is alredy activated");
}

TEST_F(HttpClientTest, RedirectsKeepOrDropThePostBody) {
  HttpPeer peer({{"/p302", {Reply("302 Found", "Location: /to\r\n", "")}},
                 {"/p307", {Reply("307 Temporary Redirect", "Location: /to\r\n", "")}},
                 {"/p308", {Reply("308 Permanent Redirect", "Location: /to\r\n", "")}},
                 {"/p304", {Reply("304 Not Modified", "", "")}},
                 {"/to", {Reply("200 OK", "", "ok")}}});
  const std::string data = "a=1&b=2";
  // Each round makes two requests, so the peer sees POST /p302, GET /to, POST /p307 and POST /to,
  // in that order.
  for (const char* path : {"/p302", "/p307"}) {
    SCOPED_TRACE(path);
    BmHttpClient client;
    Activate(&client, "POST", peer.Base() + path);
    // The client gets an address and a length; data is declared outside the loop and so outlives
    // each client.
    client.body = data.data();
    client.bodyLength = data.size();
    ASSERT_EQ(client.SendRequest(), 0);
  }
  auto requests = peer.Requests(4);
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].rfind("GET /to HTTP/1.1\r\n", 0), 0u);
  // After a 302 the POST turns into a GET and its body is dropped, which the length of 0 confirms.
  EXPECT_TRUE(HasHeaderLine(requests[1], "Content-Length: 0"));
  EXPECT_EQ(requests[3].rfind("POST /to HTTP/1.1\r\n", 0), 0u);
  // After a 307 the method stays and the body is sent a second time, as the last bytes of the
  // request.
  EXPECT_EQ(requests[3].substr(requests[3].size() - data.size()), data);
  BmHttpClient permanent;
  Activate(&permanent, "GET", peer.Base() + "/p308");
  // A 308 is not followed, not even for a GET with no body to repeat; it is reported like an error
  // reply.
  EXPECT_EQ(permanent.SendRequest(), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "HTTP 308 Permanent Redirect");
  BmHttpClient not_modified;
  Activate(&not_modified, "GET", peer.Base() + "/p304");
  not_modified.failOnError = 0;
  // With failOnError off, a 304 comes back as the plain status 3.
  EXPECT_EQ(not_modified.SendRequest(), 3);
}

TEST_F(HttpClientTest, ErrorRepliesCarryTheirTexts) {
  // Stands in for mail (src/mail), which sets the real hook in the program.
  GetHttpClientHooks().decode_mime_header_text = [](const BmStr& text) {
    // Only this one encoded word is replaced; other texts pass through unchanged.
    return text.Replace("=?utf-8?Q?caf=C3=A9?=", "caf\xC3\xA9");
  };
  HttpPeer peer({
      {"/mime", {Reply("500 Internal Server Error", "X-Error-Msg: =?utf-8?Q?caf=C3=A9?=\r\n", "")}},
      {"/url", {Reply("500 Oops", "X-Error-Message: a%20b\r\n", "")}},
      {"/br", {Reply("500 Oops", "X-Error-Message: x&amp;y<br/>50%25\r\n", "")}},
      {"/json",
       {Reply("400 Bad", "Content-Type: application/json; charset=utf-8\r\n",
              "{\"error\": {\"message\": \"short text\"}}")}},
      {"/JSON",
       {Reply("400 Bad", "Content-Type: APPLICATION/JSON\r\n",
              "{\"error\": {\"message\": \"no\"}}")}},
      {"/user", {Reply("500 Oops", "X-Error-Message: lead part $USER:Please sign in.\r\n", "")}},
      {"/forbidden", {Reply("403 Forbidden", "", "")}},
  });
  // A null message means that only the status is compared. The server's own text follows the
  // status line after a CR LF, but a part after "$USER:" replaces the whole message. "a%20b" is
  // percent-decoded, while a text with <br/> has its entities decoded and keeps "%25". The JSON
  // message is used for the lower-case content type only, so /JSON gives the bare status line.
  struct Case {
    const char* path;
    bool lds;
    int status;
    const char* message;
  } cases[] = {
      {"/mime", false, 8, "HTTP 500 Internal Server Error\r\ncaf\xC3\xA9"},
      {"/url", false, 8, "HTTP 500 Oops\r\na b"},
      {"/br", false, 8, "HTTP 500 Oops\r\nx&y<br/>50%25"},
      {"/json", false, 8, "HTTP 400 Bad\r\nshort text"},
      {"/JSON", false, 8, "HTTP 400 Bad"},
      {"/user", false, 8, "Please sign in."},
      {"/forbidden", true, 19, nullptr},
      {"/forbidden", false, 8, "HTTP 403 Forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    BmHttpClient client;
    Activate(&client, "GET", peer.Base() + c.path);
    // The same 403 gives 19 with this flag and the usual 8 without it.
    client.ldsClient = c.lds ? 1 : 0;
    ASSERT_EQ(client.SendRequest(), c.status);
    if (c.message != nullptr) {
      EXPECT_STREQ(GetLastRaisedMessageForTest(), c.message);
    }
  }
  EXPECT_TRUE(CurrentErrorFor(8) != nullptr);
}

// Packs data in one call. The window bits choose the wrapper: MAX_WBITS gives the zlib format, and
// 16 added to it gives gzip.
std::string Compress(const std::string& data, int bits) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY);
  // Short inputs can grow when packed, so 64 spare bytes leave room for the wrapper and let a
  // single deflate call finish.
  std::string out(data.size() + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // The true length has to be read before deflateEnd frees the stream's state.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST_F(HttpClientTest, ReadsEveryBodyFormOnTheWire) {
  std::string text = "compressed body text, compressed body text";
  HttpPeer peer({
      {"/chunked",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\n\r\n"}},
      {"/cut", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"}},
      {"/close", {"HTTP/1.0 200 OK\r\n\r\nuntil the end"}},
      {"/nocontent", {"HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n"}},
      {"/interim", {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}},
      {"/gzip", {Reply("200 OK", "Content-Encoding: gzip\r\n", Compress(text, 16 + MAX_WBITS))}},
      {"/deflate", {Reply("200 OK", "Content-Encoding: deflate\r\n", Compress(text, MAX_WBITS))}},
      {"/bad-gzip", {Reply("200 OK", "Content-Encoding: gzip\r\n", "not gzip")}},
      // Sizes claiming a terabyte, then a few bytes and the close: nothing is
      // set aside for bytes that never come.
      {"/huge-chunk", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffff\r\nhello"}},
      {"/huge-length", {"HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\nhello"}},
  });
  // A null body is not compared. Status 7 marks a reply that ended too early: /cut lacks the final
  // chunk of size 0, and the two huge ones announce far more than the five bytes they send. Those
  // five bytes stay in the reply body.
  struct Case {
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"/chunked", 0, "hello"},      {"/cut", 7, nullptr},      {"/close", 0, "until the end"},
      {"/nocontent", 0, ""},         {"/interim", 0, "ok"},     {"/gzip", 0, text.c_str()},
      {"/deflate", 0, text.c_str()}, {"/bad-gzip", 8, nullptr},
      {"/huge-chunk", 7, "hello"},   {"/huge-length", 7, "hello"},
  };
  // Among the good replies, the chunk extension is skipped, a reply with no length runs to the
  // close, a 204 has no body in spite of its length of 7, and the interim 100 is passed over for
  // the 200 behind it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    BmHttpClient client;
    Activate(&client, "GET", peer.Base() + c.path);
    client.failOnError = 0;
    ASSERT_EQ(client.SendRequest(), c.status);
    if (c.body != nullptr) {
      EXPECT_EQ(Body(client), c.body);
    }
  }
  auto requests = peer.Requests(8);
  ASSERT_FALSE(requests.empty());
  // Searching backwards from position 0 can match only at the start, so this demands that Host,
  // with the port, directly follows the request line.
  EXPECT_EQ(
      requests[0].rfind(
          "GET /chunked HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n", 0),
      0u);
  EXPECT_TRUE(HasHeaderLine(requests[0], "Accept-Encoding: gzip, deflate"));
  EXPECT_TRUE(HasHeaderLine(requests[0], "Content-Length: 0"));
  // This follows from Activate, which turns keep-alive off by default.
  EXPECT_TRUE(HasHeaderLine(requests[0], "Connection: close"));
}

TEST_F(HttpClientTest, RefusesUnsafeHeadersAndCompression) {
  BmHttpClient client;
  Activate(&client, "POST", "http://127.0.0.1:1/");
  // Written out as given, this value would end its line and start a header X-Injected. The call is
  // refused and nothing is stored.
  EXPECT_EQ(client.AddHeader(BmStr::FromText("X-A"), BmStr::FromText("1\r\nX-Injected: 2")), 3);
  // A header with an empty value is refused too.
  EXPECT_EQ(client.AddHeader(BmStr::FromText("X-A"), BmStr()), 3);
  EXPECT_EQ(client.SetContentType(BmStr::FromText("text/plain\nX: y")), 3);
  ASSERT_EQ(client.SetContentType(BmStr::FromText("a/b")), 0);
  ASSERT_EQ(client.SetContentType(BmStr::FromText("c/d")), 0);
  // The second content type replaced the first, and the refused calls left nothing behind.
  EXPECT_EQ(client.requestHeaders.pairs.count, 1u);
  client.compressAlways = 1;
  EXPECT_EQ(client.SendRequest(), 1);  // nothing sent: no server listens there
  BmHttpClient forged;
  // The activation accepts this URL; the line break is found only when the request is about to be
  // sent.
  Activate(&forged, "GET", "http://127.0.0.1:1/a\r\nX-Injected: 1");
  EXPECT_EQ(forged.SendRequest(), 3);
}

// Header names are HTTP tokens, values hold no control byte but the tab,
// and the request target holds no blank: each would forge a line. Headers
// set around AddHeader are checked before anything is sent.
TEST_F(HttpClientTest, RefusesHeaderNamesThatAreNotTokensAndBlankTargets) {
  BmHttpClient client;
  Activate(&client, "GET", "http://127.0.0.1:1/");
  // The fourth name is written as two literals because B, a and d are hex digits, and the escape
  // would otherwise swallow them.
  for (const char* name : {"X Bad", "X(Bad)", "X:Bad", "X\x01" "Bad", "X\x7f", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(client.AddHeader(BmStr::FromText(name), BmStr::FromText("1")), 3);
  }
  EXPECT_EQ(client.AddHeader(BmStr::FromText("X-A"), BmStr::FromText("1\x01")), 3);
  // Punctuation that tokens allow is accepted in the name, and blanks and a tab in the value. It
  // is the single pair counted below, as the refused ones were not added.
  EXPECT_EQ(client.AddHeader(BmStr::FromText("X_Odd.Name~!"), BmStr::FromText("v 1;\t2")), 0);
  EXPECT_EQ(client.requestHeaders.pairs.count, 1u);
  BmHttpClient referer;
  Activate(&referer, "GET", "http://127.0.0.1:1/");
  // Writing through Obtain goes round the checks in AddHeader, so SendRequest has to find the line
  // break itself.
  referer.requestHeaders.Obtain("Referer")->value = BmStr::FromText("http://x/\r\nX-Inj: 1");
  EXPECT_EQ(referer.SendRequest(), 3);
  // A blank ends the target in a request line, so the first URL would bring its own "HTTP/1.1" and
  // push the real one out of place. The query and the tab are held to the same rule.
  for (const char* url : {"http://127.0.0.1:1/a b HTTP/1.1", "http://127.0.0.1:1/a?q=1 2",
                          "http://127.0.0.1:1/a\tb"}) {
    SCOPED_TRACE(url);
    BmHttpClient blank;
    Activate(&blank, "GET", url);
    EXPECT_EQ(blank.SendRequest(), 3);
  }
}

TEST_F(HttpClientTest, CredentialsStayWithTheirServer) {
  HttpPeer other({{"/", {Reply("200 OK", "", "there")}}});
  HttpPeer peer({{"/same", {Reply("302 Found", "Location: /here\r\n", "")}},
                 {"/here", {Reply("200 OK", "", "")}},
                 {"/away", {Reply("302 Found", "Location: " + other.Base() + "/\r\n", "")}}});
  // /same leads to two requests at this peer and /away to one, which makes the three awaited
  // below. The second of them is /here.
  for (const char* path : {"/same", "/away"}) {
    BmHttpClient client;
    Activate(&client, "GET", peer.Base() + path);
    client.serverAuth.user = BmStr::FromText("user");
    client.serverAuth.password = BmStr::FromText("secret");
    ASSERT_EQ(client.SendRequest(), 0);
  }
  auto requests = peer.Requests(3);
  ASSERT_EQ(requests.size(), 3u);
  std::string basic =
      "Authorization: " +
      std::string(MakeBasicAuthValue(BmStr::FromText("user"), BmStr::FromText("secret")).Text());
  EXPECT_TRUE(HasHeaderLine(requests[1], basic));  // the same server after the redirect
  auto elsewhere = other.Requests(1);
  ASSERT_EQ(elsewhere.size(), 1u);
  // The other peer shares the host address and differs only in its port, and that is enough for
  // the credentials to stay behind.
  EXPECT_EQ(elsewhere[0].find("Authorization"), std::string::npos);
}

TEST_F(HttpClientTest, DefaultCredentialsGoOnlyToTheirOrigin) {
  HttpPeer bound({{"/", {Reply("200 OK", "", "")}}});
  HttpPeer other({{"/", {Reply("200 OK", "", "")}}});
  // The pair is set with the path /login but used for "/", so only the origin of the URL counts.
  SetHttpDefaultCredentials(false, BmStr::FromText("user"), BmStr::FromText("pw"),
                            ParseUrl(bound.Base() + "/login"));
  for (HttpPeer* peer : {&bound, &other}) {
    BmHttpClient client;
    Activate(&client, "GET", peer->Base() + "/");
    ASSERT_EQ(client.SendRequest(), 0);
  }
  // Clears the pair again, since it is kept outside the client and would reach later tests.
  SetHttpDefaultCredentials(false, BmStr(), BmStr(), ParseUrl("http://nowhere.test/"));
  EXPECT_TRUE(HasHeaderLine(bound.Requests(1).at(0), "Authorization: Basic dXNlcjpwdw=="));
  EXPECT_EQ(other.Requests(1).at(0).find("Authorization"), std::string::npos);
  // The same host over another scheme or port is another origin.
  EXPECT_EQ(GetHttpDefaultCredentials(false, ParseUrl(bound.Base() + "/x")).user.length, 0u);
  SetHttpDefaultCredentials(true, BmStr::FromText("u"), BmStr(), ParseUrl("https://h.test/"));
  // Host names match without regard to letter case, and a port of 443 equals none given under
  // https.
  EXPECT_STREQ(GetHttpDefaultCredentials(true, ParseUrl("https://H.test:443/a")).user.Text(), "u");
  EXPECT_EQ(GetHttpDefaultCredentials(true, ParseUrl("http://h.test/")).user.length, 0u);
  EXPECT_EQ(GetHttpDefaultCredentials(true, ParseUrl("https://h.test:8443/")).user.length, 0u);
  SetHttpDefaultCredentials(true, BmStr(), BmStr(), ParseUrl("http://nowhere.test/"));
}

// The pair set without a server binds to the first origin this thread
// asks for; another thread asking first does not take it, and it ends
// with the caller that set it.
TEST_F(HttpClientTest, CredentialsForTheNextRequestBindToItsOrigin) {
  // No address is named here; the pair waits for the first request that asks.
  SetHttpDefaultCredentialsForNextRequest(BmStr::FromText("user"), BmStr::FromText("pw"));
  std::thread other_thread([] {
    EXPECT_EQ(GetHttpDefaultCredentials(false, ParseUrl("http://a.test/")).user.length, 0u);
  });
  // The other thread must have asked before this one does, or the check would not show that its
  // question leaves the pair unbound.
  other_thread.join();
  // This question binds the pair to http, b.test and port 80. The next one names the same origin
  // in another spelling and gets the pair again.
  EXPECT_STREQ(GetHttpDefaultCredentials(false, ParseUrl("http://b.test/x")).user.Text(), "user");
  EXPECT_STREQ(GetHttpDefaultCredentials(false, ParseUrl("http://B.test:80/y")).user.Text(),
               "user");
  EXPECT_EQ(GetHttpDefaultCredentials(false, ParseUrl("http://a.test/")).user.length, 0u);
  // With the flag set to true the bound origin gives nothing, so this pair serves only questions
  // with false.
  EXPECT_EQ(GetHttpDefaultCredentials(true, ParseUrl("http://b.test/")).user.length, 0u);
  // The pair is its caller's: gone when the caller ends.
  DropThreadHttpCredentials();
  EXPECT_EQ(GetHttpDefaultCredentials(false, ParseUrl("http://b.test/x")).user.length, 0u);
}

TEST_F(HttpClientTest, RedirectsLeadOnlyToHttpAndHttps) {
  HttpPeer peer({{"/ftp", {Reply("302 Found", "Location: ftp://127.0.0.1:21/x\r\n", "")}},
                 {"/file", {Reply("301 Moved", "Location: file:///etc/passwd\r\n", "")}}});
  for (const char* path : {"/ftp", "/file"}) {
    SCOPED_TRACE(path);
    BmHttpClient client;
    Activate(&client, "GET", peer.Base() + path);
    EXPECT_EQ(client.SendRequest(), 8);
    EXPECT_EQ(std::string(GetLastRaisedMessageForTest())
                  .rfind("HTTP redirect to a URL scheme other than http and https: ", 0),
              0u)
        << GetLastRaisedMessageForTest();
    // The refused target is not left behind as the address of the load.
    EXPECT_TRUE(client.loadInfo.url.scheme.IsEmpty());
  }
  // Each path was asked for once, so the first reply did arrive and the refusal concerns the
  // redirect alone.
  EXPECT_EQ(peer.Requests(2).size(), 2u);
}

TEST_F(HttpClientTest, BasicValueEqualsCurls) {
  HttpPeer peer({{"/", {Reply("200 OK", "", "")}}});
  // curl splits the argument at its first colon, so the user is Al and the password "pa:ss w"
  // keeps its own colon and blank.
  RunCommand("curl -s --max-time 10 -u 'Al:pa:ss w' " + peer.Base() + "/ -o /dev/null");
  auto requests = peer.Requests(1);
  ASSERT_EQ(requests.size(), 1u);
  std::string ours = std::string("Authorization: ") +
                     MakeBasicAuthValue(BmStr::FromText("Al"), BmStr::FromText("pa:ss w")).Text();
  EXPECT_TRUE(HasHeaderLine(requests[0], ours)) << requests[0];
  // With no password the colon after the user is still part of the encoded text.
  EXPECT_STREQ(MakeBasicAuthValue(BmStr::FromText("u"), BmStr()).Text(), "Basic dTo=");
}

}  // namespace

#include "base/log_registry.h"

namespace {

// Lives outside the test because the hook that fills it is a lambda without captures.
std::string appended;

TEST_F(HttpClientTest, TranscriptsMaskCredentialsAndCookies) {
  auto& hooks = GetRuntimeHooks();
  // The runtime hooks are shared and TearDown does not restore them, so the test keeps the old
  // ones and puts them back itself.
  auto saved_append = hooks.append_log_file;
  auto saved_write = hooks.write_log_line;
  appended.clear();
  // Only bytes meant for the http log are collected; other logs may use the same hook.
  hooks.append_log_file = [](const char* log, const char* bytes) {
    if (std::string(log) == "http") appended += bytes;
  };
  // Single log lines are swallowed, as the test looks at appended bytes only.
  hooks.write_log_line = [](const char*, const char*, int) {};
  TempDir dir;
  LogParams params;
  params.directory = BmStr::FromText(dir.path().c_str());
  ASSERT_EQ(RegisterLog("http", true, params), 0);
  HttpPeer peer({{"/", {Reply("200 OK", "Content-Type: text/plain\r\n", "reply text")}}});
  // Stored under the peer's address beforehand, so the client adds the cookie to the request by
  // itself.
  ASSERT_EQ(StoreResponseCookie(ParseUrl(peer.Base() + "/"), BmStr::FromText("sid=cookie-secret")),
            0);
  BmHttpClient client;
  Activate(&client, "GET", peer.Base() + "/");
  client.serverAuth.user = BmStr::FromText("user");
  client.serverAuth.password = BmStr::FromText("password-secret");
  ASSERT_EQ(client.SendRequest(), 0);
  (void)RegisterLog("http", false, params);
  hooks.append_log_file = saved_append;
  hooks.write_log_line = saved_write;
  // The request line, both masks and the reply text must be there, which shows that the log did
  // run and that the missing secrets were left out of it.
  EXPECT_NE(appended.find("GET / HTTP/1.1"), std::string::npos) << appended;
  EXPECT_NE(appended.find("Authorization: ****"), std::string::npos);
  EXPECT_NE(appended.find("Cookie: ****"), std::string::npos);
  EXPECT_NE(appended.find("reply text"), std::string::npos);
  EXPECT_EQ(appended.find("cookie-secret"), std::string::npos);
  EXPECT_EQ(appended.find(std::string(
                MakeBasicAuthValue(client.serverAuth.user, client.serverAuth.password).Text())),
            std::string::npos);
  auto requests = peer.Requests(1);
  ASSERT_EQ(requests.size(), 1u);
  // Masking touches the log alone; the server still receives the real cookie.
  EXPECT_TRUE(HasHeaderLine(requests[0], "Cookie: sid=cookie-secret"));
}

}  // namespace
