// The WinINet and WinHTTP transports of BmHttpClient over the system-stack
// stand-in, against the scripted python3 peer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <mutex>
#include <set>
#include <string>

#include "base/log_registry.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "base/ui_text.h"
#include "http_test_peer.h"
#include "net/bm_http_client.h"
#include "net/connection_pool.h"
#include "net/cookie_store.h"
#include "net/http_client_settings.h"
#include "net/system_http_stack.h"
#include "net/tcp_connect.h"
#include "support/fake_ui_texts.h"
#include "tls_test_certs.h"
#include "util/global_settings.h"

namespace {

using nettest::HasHeaderLine;
using nettest::HttpPeer;
using nettest::ParseUrl;
using nettest::Reply;

// Guards log_text, which the hooks write and the tests read, in case the client logs from another
// thread.
std::mutex log_lock;
std::string log_text;  // appended transcripts and log lines of "http"

// Host names passed to LookupRecorder, spelled as they arrived. It lives at namespace scope
// because the lookup hook is a plain function with no state of its own.
std::set<std::string> looked_up;

// Packs a short text in one deflate call. Adding 16 to MAX_WBITS selects the gzip wrapper instead
// of the zlib one, and the 64 spare bytes leave room for header and trailer, which matter when the
// text is only a few bytes long.
std::string Gzip(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(text.size() + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // Cuts the buffer to the bytes produced; total_out has to be read while the stream still exists.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Routes the "http" log into log_text and switches the system stack on. The tests change many
// process-wide switches and environment variables, so TearDown puts them all back to fixed values,
// whichever of them a test touched.
class SystemStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& hooks = GetRuntimeHooks();
    // Kept so that TearDown can put back whatever hooks were installed before the test.
    saved_append_ = hooks.append_log_file;
    saved_write_ = hooks.write_log_line;
    log_text.clear();
    hooks.append_log_file = [](const char* log, const char* bytes) {
      std::lock_guard<std::mutex> guard(log_lock);
      if (std::string(log) == "http") log_text += bytes;
    };
    // The LINE prefix lets a test tell a log line from transcript bytes, which the other hook
    // appends unchanged.
    hooks.write_log_line = [](const char* log, const char* text, int) {
      std::lock_guard<std::mutex> guard(log_lock);
      if (std::string(log) == "http") log_text += std::string("LINE ") + text + "\n";
    };
    HttpUseSystemStack = true;
  }
  void TearDown() override {
    auto& hooks = GetRuntimeHooks();
    hooks.append_log_file = saved_append_;
    hooks.write_log_line = saved_write_;
    // Unregisters the log only if this test registered it, with the same parameters.
    if (log_on_) (void)RegisterLog("http", false, params_);
    ClearConnectionPoolForTest();
    ClearCookieStoreForTest();
    SetSystemHttpFailureForTest(SystemHttpStep::kNone);
    SetHostLookupForTest(nullptr);
    ResetWinHttpSessionForTest();
    UseWinHttp = false;
    WinInetHttpDecoding = false;
    TlsVerifyCert = true;
    HttpProxyInUse = false;
    HttpProxyHost = BmStr();
    HttpProxyPort = 0;
    for (const char* name : {"SSL_CERT_FILE", "http_proxy", "https_proxy", "no_proxy"})
      unsetenv(name);
  }
  // Turns the "http" log on for tests that read it, with its directory inside the temporary one.
  // The flag is set after registration succeeded, so TearDown does not undo a log that was never
  // registered.
  void LogOn() {
    params_.directory = BmStr::FromText(dir_.path().c_str());
    ASSERT_EQ(RegisterLog("http", true, params_), 0);
    log_on_ = true;
  }
  // Returns a copy made under the lock, so callers can search it while logging goes on.
  static std::string Log() {
    std::lock_guard<std::mutex> guard(log_lock);
    return log_text;
  }
  static std::string Body(const BmHttpClient& client) {
    return std::string(reinterpret_cast<const char*>(client.replyBody.data), client.replyBody.size);
  }
  static void Activate(BmHttpClient* client, const std::string& url, const char* method = "GET") {
    ASSERT_EQ(client->ActivateRequest(BmStr::FromText(method), ParseUrl(url)), 0);
  }

  TempDir dir_;
  LogParams params_;
  bool log_on_ = false;
  void (*saved_append_)(const char*, const char*) = nullptr;
  void (*saved_write_)(const char*, const char*, int) = nullptr;
};

// The start of the transcript tells which transport ran: a bare request line for sockets, [GET]
// for WinINet and ![GET] for WinHTTP. The last case shows that a websocket upgrade takes WinHTTP
// even with UseWinHttp off.
TEST_F(SystemStackTest, TransportFollowsTheSwitches) {
  LogOn();
  const std::string upgrade =
      "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n";
  HttpPeer peer({{"/", {Reply("200 OK", "", "ok")}}, {"/ws", {upgrade}}});
  struct Case {
    bool system, winhttp, websocket;
    const char* first;
  } cases[] = {{false, false, false, "GET / HTTP/1.1"},
               {true, true, false, "![GET] "},
               {true, false, false, "[GET] "},
               {true, false, true, "![GET] "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    log_text.clear();
    UseWinHttp = c.winhttp;
    BmHttpClient client;
    Activate(&client, peer.Base() + (c.websocket ? "/ws" : "/"));
    client.useSystemStack = c.system ? 1 : 0;
    client.webSocketUpgrade = c.websocket ? 1 : 0;
    ASSERT_EQ(client.SendRequest(), 0) << GetFailureText(8).Text();
    // Comparing the position with 0 asks for the mark at the very start of the log, which is why
    // the log is emptied for each case.
    EXPECT_EQ(Log().find("LINE >>>>\n" + std::string(c.first)), 0u) << Log();
  }
}

// Without a port the scheme decides, 443 or 80. An empty port, a trailing letter and 70000, which
// does not fit in 16 bits, each give 13.
TEST_F(SystemStackTest, HostFieldsGiveHostAndPort) {
  struct Case {
    const char* field;
    bool secure;
    int status;
    const char* host;
    uint16_t port;
  } cases[] = {{"example.test", true, 0, "example.test", 443},
               {"example.test", false, 0, "example.test", 80},
               {"example.test:8081", true, 0, "example.test", 8081},
               {"example.test:", false, 13, "", 0},
               {"example.test:8a", false, 13, "", 0},
               {"example.test:70000", false, 13, "", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    BmStr host;
    uint16_t port = 0;
    ASSERT_EQ(SplitUrlHostField(BmStr::FromText(c.field), c.secure, &host, &port), c.status);
    // The outputs are checked on success alone; nothing is asserted about them after a failure.
    if (c.status != 0) continue;
    EXPECT_STREQ(host.Text(), c.host);
    EXPECT_EQ(port, c.port);
  }
  // A bad port ends the exchange before any connection.
  HttpPeer peer({{"/", {Reply("200 OK", "", "ok")}}});
  BmHttpClient client;
  Activate(&client, "http://127.0.0.1:/");
  EXPECT_EQ(client.SendRequest(), 13);
  EXPECT_EQ(peer.Accepts(), 0);
}

// Redirects and cookies must be handled by the client, so that followRedirects and the shared
// cookie store work the same on this transport.
TEST_F(SystemStackTest, WinInetLeavesRedirectsAndCookiesToTheClient) {
  HttpPeer peer(
      {{"/old", {Reply("302 Found", "Location: /new\r\nSet-Cookie: sid=7; Path=/\r\n", "")}},
       {"/new", {Reply("200 OK", "", "new")}}});
  BmHttpClient unfollowed;
  Activate(&unfollowed, peer.Base() + "/old");
  unfollowed.followRedirects = 0;
  // Without this the 302 that is deliberately not followed could count as a failed request.
  unfollowed.failOnError = 0;
  ASSERT_EQ(unfollowed.SendRequest(), 0);
  EXPECT_EQ(unfollowed.status, 302u);
  BmHttpClient client;
  Activate(&client, peer.Base() + "/old");
  ASSERT_EQ(client.SendRequest(), 0) << GetFailureText(8).Text();
  EXPECT_EQ(Body(client), "new");
  auto requests = peer.Requests(3);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_FALSE(HasHeaderLine(requests[0], "Cookie: sid=7"));
  // This is the second client's first request: it already carries the cookie that the first client
  // received with its 302.
  EXPECT_TRUE(HasHeaderLine(requests[1], "Cookie: sid=7")) << requests[1];
  EXPECT_EQ(requests[2].rfind("GET /new HTTP/1.1\r\n", 0), 0u) << requests[2];
  EXPECT_TRUE(HasHeaderLine(requests[2], "Cookie: sid=7"));
}

// With decoding off the caller gets the gzip bytes exactly as sent; with it on, the unpacked text.
TEST_F(SystemStackTest, WinInetDecodesOnlyWhenTold) {
  std::string packed = Gzip("plain text");
  HttpPeer peer({{"/", {Reply("200 OK", "Content-Encoding: gzip\r\n", packed)}},
                 {"/short", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd"}}});
  for (bool decoding : {false, true}) {
    SCOPED_TRACE(decoding);
    WinInetHttpDecoding = decoding;
    BmHttpClient client;
    Activate(&client, peer.Base() + "/");
    ASSERT_EQ(client.SendRequest(), 0);
    EXPECT_EQ(Body(client), decoding ? "plain text" : packed);
  }
  // The reply promises 10 bytes and delivers 4. The send reports 7, and the part that did arrive
  // stays in replyBody.
  BmHttpClient cut;
  Activate(&cut, peer.Base() + "/short");
  EXPECT_EQ(cut.SendRequest(), 7);
  EXPECT_EQ(Body(cut), "abcd");
}

// Turning TlsVerifyCert off excuses a certificate with the wrong name, but not one from an unknown
// issuer: the self-signed peer still fails with 8. The scheme is accepted in either case of
// letters.
TEST_F(SystemStackTest, WinInetChecksNamesUnlessTheSettingIsOff) {
  const auto& certs = nettest::TestCerts::Get();
  ASSERT_TRUE(certs.ok());
  setenv("SSL_CERT_FILE", certs.Path("ca.crt").c_str(), 1);
  HttpPeer wrong({{"/", {Reply("200 OK", "", "tls")}}}, certs.Path("other.crt"),
                 certs.Path("other.key"));
  HttpPeer untrusted({{"/", {Reply("200 OK", "", "tls")}}}, certs.Path("self.crt"),
                     certs.Path("self.key"));
  struct Case {
    HttpPeer* peer;
    const char* scheme;
    bool verify;
    int status;
  } cases[] = {{&wrong, "https", true, 8},
               {&wrong, "HTTPS", false, 0},
               {&wrong, "https", false, 0},
               {&untrusted, "https", false, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scheme) + (c.verify ? " verify" : " relaxed"));
    TlsVerifyCert = c.verify;
    BmHttpClient client;
    Activate(&client,
             std::string(c.scheme) + "://localhost:" + std::to_string(c.peer->port()) + "/");
    // A kept connection could serve the next case without a new handshake, and the handshake is
    // what each case tests.
    client.keepAlive = 0;
    ASSERT_EQ(client.SendRequest(), c.status) << GetFailureText(8).Text();
    if (c.status == 0) {
      EXPECT_EQ(Body(client), "tls");
    }
  }
}

// The two peers answer the same path with different bodies, so the body shows which way a request
// went. The configured proxy is tried first, then the environment variables, then a tunnel.
TEST_F(SystemStackTest, WinInetTakesTheConfiguredOrTheEnvironmentsProxy) {
  HttpPeer proxy(nettest::Routes{{"/x", {Reply("200 OK", "", "via proxy")}}});
  HttpPeer direct(nettest::Routes{{"/x", {Reply("200 OK", "", "direct")}}});
  std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port()) + "/";
  auto get = [](const std::string& url) {
    BmHttpClient client;
    Activate(&client, url);
    EXPECT_EQ(client.SendRequest(), 0) << GetFailureText(8).Text();
    return Body(client);
  };
  HttpProxyInUse = true;
  HttpProxyHost = BmStr::FromText("127.0.0.1");
  HttpProxyPort = proxy.port();
  EXPECT_EQ(get("http://example.test:8080/x"), "via proxy");
  // The configured proxy has to go first, so that the next request can reach the proxy through
  // http_proxy alone.
  HttpProxyInUse = false;
  HttpProxyHost = BmStr();
  HttpProxyPort = 0;
  setenv("http_proxy", proxy_url.c_str(), 1);
  EXPECT_EQ(get("http://example.test/x?q=1"), "via proxy");
  // The list has a blank after the comma, so this also checks that entries are trimmed before they
  // are compared with the host.
  setenv("no_proxy", "localhost, 127.0.0.1", 1);
  EXPECT_EQ(get(direct.Base() + "/x"), "direct");
  unsetenv("http_proxy");
  unsetenv("no_proxy");
  auto requests = proxy.Requests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].rfind("GET http://example.test:8080/x HTTP/1.1\r\n", 0), 0u) << requests[0];
  EXPECT_EQ(requests[1].rfind("GET http://example.test/x?q=1 HTTP/1.1\r\n", 0), 0u);

  nettest::TinyProxy tinyproxy;
  // The checks above have already run by now; a missing tinyproxy skips just the tunnel part.
  if (!tinyproxy.ok()) GTEST_SKIP() << "tinyproxy is not installed (package tinyproxy-bin)";
  const auto& certs = nettest::TestCerts::Get();
  ASSERT_TRUE(certs.ok());
  setenv("SSL_CERT_FILE", certs.Path("ca.crt").c_str(), 1);
  HttpPeer secure(nettest::Routes{{"/s", {Reply("200 OK", "", "tunnelled")}}},
                  certs.Path("server.crt"), certs.Path("server.key"));
  // Given as host and port without a scheme, while http_proxy above was a full URL; both forms
  // work.
  setenv("https_proxy", ("127.0.0.1:" + std::to_string(tinyproxy.port())).c_str(), 1);
  EXPECT_EQ(get("https://localhost:" + std::to_string(secure.port()) + "/s"), "tunnelled");
  unsetenv("https_proxy");
}

int LookupRecorder(const char* host, uint32_t* address) {
  looked_up.insert(host);
  if (strcasecmp(host, "localhost") != 0) return -2;  // unknown
  *address = 0x7f000001;
  return 0;
}

TEST_F(SystemStackTest, WinHttpMapsLocalhostAndKeepsConnectionsWhenAsked) {
  UseWinHttp = true;
  looked_up.clear();
  SetHostLookupForTest(&LookupRecorder);
  const char kept[] = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok";
  HttpPeer peer(nettest::Routes{{"/", {kept}}});
  std::string port = std::to_string(peer.port());
  auto get = [&](const std::string& host, bool keep) {
    BmHttpClient client;
    Activate(&client, "http://" + host + ":" + port + "/");
    client.keepAlive = keep ? 1 : 0;
    return client.SendRequest();
  };
  ASSERT_EQ(get("localhost", false), 0);
  EXPECT_TRUE(looked_up.empty());  // replaced by the address, never looked up
  ASSERT_EQ(get("LOCALHOST", false), 0);
  EXPECT_EQ(looked_up.count("LOCALHOST"), 1u);
  // The peer offers keep-alive both times, but the client asked to close, so each request opened
  // its own connection.
  EXPECT_EQ(peer.Accepts(), 2);
  auto requests = peer.Requests(2);
  EXPECT_TRUE(HasHeaderLine(requests[0], "Host: 127.0.0.1:" + port)) << requests[0];
  EXPECT_TRUE(HasHeaderLine(requests[0], "Connection: close"));
  ASSERT_EQ(get("localhost", true), 0);
  ASSERT_EQ(get("localhost", true), 0);
  EXPECT_EQ(peer.Accepts(), 3);  // the kept connection served the fourth request

  // The message takes the host field with its port, so nowhere.invalid:81 appears and not the bare
  // name. The text comes from this table while the scope object lives.
  FakeUiTexts texts{{{"errors.host_xxx_not_found", "Host %s is not found"}}};
  ScopedUiTexts scope(&texts);
  BmHttpClient unknown;
  Activate(&unknown, "http://nowhere.invalid:81/");
  ASSERT_EQ(unknown.SendRequest(), 8);
  EXPECT_EQ(
      std::string(GetFailureUserText(8).Text()).rfind("Host nowhere.invalid:81 is not found", 0),
      0u)
      << GetFailureUserText(8).Text();
}

// Credentials are held back until the server asks. One challenge leads to one repeated request; if
// that is challenged too, the 401 goes to the caller instead of starting a loop.
TEST_F(SystemStackTest, BasicChallengesAreAnsweredOnce) {
  const std::string challenge =
      Reply("401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\"\r\n", "");
  for (bool winhttp : {false, true}) {
    SCOPED_TRACE(winhttp);
    UseWinHttp = winhttp;
    ClearConnectionPoolForTest();
    // Made anew for each transport, because the replies for / are used up in order: first the
    // challenge, then the page.
    HttpPeer fresh(
        nettest::Routes{{"/", {challenge, Reply("200 OK", "", "in")}}, {"/never", {challenge}}});
    BmHttpClient client;
    Activate(&client, fresh.Base() + "/");
    client.serverAuth.user = BmStr::FromText("user");
    client.serverAuth.password = BmStr::FromText("pw");
    ASSERT_EQ(client.SendRequest(), 0) << GetFailureText(8).Text();
    EXPECT_EQ(Body(client), "in");
    auto requests = fresh.Requests(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].find("Authorization:"), std::string::npos);
    // The base64 form of user:pw.
    EXPECT_TRUE(HasHeaderLine(requests[1], "Authorization: Basic dXNlcjpwdw=="));
    // A second challenge is the client's answer: 401.
    BmHttpClient refused;
    Activate(&refused, fresh.Base() + "/never");
    refused.serverAuth = client.serverAuth;
    refused.failOnError = 0;
    ASSERT_EQ(refused.SendRequest(), 0);
    EXPECT_EQ(refused.status, 401u);
    // Two requests for / and two for /never, which shows that the second challenge was not
    // answered again.
    EXPECT_EQ(fresh.Requests(4).size(), 4u);
  }
}

// After a 101 reply the connection belongs to the client object instead of going back to a pool,
// and the caller can read and write on it directly.
TEST_F(SystemStackTest, UpgradeLeavesTheConnectionWithTheClient) {
  nettest::PeerReply upgrade(
      "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n");
  HttpPeer peer({{"/ws", {upgrade}}, {"/after", {Reply("200 OK", "", "x")}}});
  BmHttpClient client;
  Activate(&client, peer.Base() + "/ws");
  client.webSocketUpgrade = 1;
  ASSERT_EQ(client.SendRequest(), 0) << GetFailureText(8).Text();
  ASSERT_TRUE(client.upgraded);
  ASSERT_TRUE(client.connection);
  auto requests = peer.Requests(1);
  EXPECT_TRUE(HasHeaderLine(requests[0], "Upgrade: websocket"));
  // The connection still speaks to the peer (it reads the next request).
  const char next[] = "GET /after HTTP/1.1\r\nHost: x\r\n\r\n";
  uint64_t count = 0;
  // The size leaves out the literal's terminating zero, which must not reach the peer.
  ASSERT_EQ(client.connection->Write(next, sizeof next - 1, &count), 0);
  // Written bytes may still sit in the output buffer; the flush sends them, and the peer's second
  // request proves that they arrived.
  ASSERT_EQ(client.connection->FlushOutput(), 0);
  EXPECT_EQ(peer.Requests(2).size(), 2u);
}

// Makes one step of the exchange fail at a time and looks for the line it logs. The expected texts
// follow the transport except for the header query, where WinHTTP logs the same HttpQueryInfoA
// line as WinINet.
TEST_F(SystemStackTest, FailingCallsWriteTheirLines) {
  HttpPeer peer({{"/", {Reply("200 OK", "", "ok")}}, {"/bad", {"garbage\r\n\r\n"}}});
  struct Case {
    bool winhttp;
    SystemHttpStep step;
    const char* path;
    const char* line;
  } cases[] = {
      {false, SystemHttpStep::kConnect, "/", "InternetConnectA() failed"},
      {false, SystemHttpStep::kOpenRequest, "/", "HttpOpenRequestA() failed"},
      {false, SystemHttpStep::kAddHeaders, "/", "HttpAddRequestHeadersA() failed"},
      {true, SystemHttpStep::kAddHeaders, "/", "WinHttpAddRequestHeaders() failed"},
      {false, SystemHttpStep::kQueryInfo, "/", "HttpQueryInfoA() failed"},
      {true, SystemHttpStep::kQueryInfo, "/", "HttpQueryInfoA() failed"},
      {false, SystemHttpStep::kNone, "/bad", "[ERROR]: Unable to read response header"},
      {true, SystemHttpStep::kNone, "/bad", "[ERROR]: Unable to read response header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    log_text.clear();
    UseWinHttp = c.winhttp;
    // Set in every case, kNone included, so the failure chosen for the case before does not carry
    // over into the /bad cases, which fail through their reply.
    SetSystemHttpFailureForTest(c.step);
    BmHttpClient client;
    Activate(&client, peer.Base() + c.path);
    EXPECT_NE(client.SendRequest(), 0);
    EXPECT_NE(Log().find(std::string("LINE ") + c.line + "\n"), std::string::npos) << Log();
  }
}

// With empty settings a URL load takes the system stack, and the [GET] mark shows that it is
// WinINet. The log has to be on before the load, since the request, the reply header and the body
// are all looked for in it.
TEST_F(SystemStackTest, DefaultUrlLoadsGoThroughWinInetIntoTheLog) {
  GlobalSettings.Clear();
  ASSERT_EQ(ReadHttpClientSettings(), 0);
  ASSERT_TRUE(HttpUseSystemStack.load());
  LogOn();
  HttpPeer peer({{"/page", {Reply("200 OK", "Content-Type: text/plain\r\n", "page body")}}});
  TFile* stream = nullptr;
  UrlResourceInfo info;
  ASSERT_EQ(ParseUrl(peer.Base() + "/page").Load(UrlLoadOptions(), &stream, &info), 0);
  BmStr text;
  EXPECT_EQ(stream->ReadAllToStr(&text, false), 0);
  stream->Release();
  EXPECT_STREQ(text.Text(), "page body");
  std::string log = Log();
  EXPECT_NE(log.find("LINE >>>>\n[GET] " + peer.Base() + "/page\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_NE(log.find("page body"), std::string::npos);
}

}  // namespace
