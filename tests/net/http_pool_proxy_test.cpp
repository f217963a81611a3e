/*
 * Exercises the HTTP client over its own socket transport, together with the connection pool,
 * proxy handling and cookie store, against scripted local peers. The pool tests make a fresh
 * client for most requests, so whatever carries over between two requests went through
 * process-wide state: kept connections, stored cookies, settings or default credentials. Results
 * are checked at both ends, by the client's status and body and by the requests and accepted
 * connections that the peer counted. Because that state outlives a test, the fixture resets much
 * of it afterwards, and the plain cookie tests clear the store themselves. The cookie tests need
 * no network: they feed reply cookies into the store and compare the header built for a URL.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/bm_block.h"
#include "base/raise_error.h"
#include "http_test_peer.h"
#include "net/bm_http_client.h"
#include "net/connection_pool.h"
#include "net/cookie_store.h"
#include "net/http_client_settings.h"
#include "tls_test_certs.h"
#include "util/global_settings.h"

namespace {

using nettest::HasHeaderLine;
using nettest::HttpPeer;
using nettest::ParseUrl;

// The pool's clock in these tests, in seconds. Idle limits are reached by storing a new value
// instead of sleeping; it is atomic because requests also run on other threads.
std::atomic<int64_t> fake_now{1000};

// Puts the client on the socket transport with a fake clock, and undoes the process-wide changes
// after each test so that the next one starts without kept connections, cookies or a proxy.
class HttpPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConnectionPoolClockForTest([] { return fake_now.load(); });
    HttpUseSystemStack = false;  // the pool serves the socket transport
  }
  // fake_now itself keeps its last value, so a test that depends on absolute times must set it
  // first, as the idle limit test does.
  void TearDown() override {
    HttpUseSystemStack = true;
    ClearConnectionPoolForTest();
    ClearCookieStoreForTest();
    SetConnectionPoolClockForTest(nullptr);
    HttpProxyInUse = false;
    HttpProxyHost = BmStr();
    HttpProxyPort = 0;
    unsetenv("SSL_CERT_FILE");
  }
  // Sends one request with a client of its own and returns the first nonzero status, or 0. The
  // body is copied by size even when sending failed, but is left untouched when ActivateRequest
  // fails. An empty proxy means the client's proxy fields stay as they were constructed.
  static int Get(const std::string& url, std::string* body = nullptr,
                 const std::string& proxy = "") {
    BmHttpClient client;
    if (int status = client.ActivateRequest(BmStr::FromText("GET"), ParseUrl(url))) return status;
    if (!proxy.empty()) {
      client.useProxy = 1;
      client.proxy = BmStr::FromText(proxy.c_str());
    }
    int status = client.SendRequest();
    if (body != nullptr)
      body->assign(reinterpret_cast<const char*>(client.replyBody.data), client.replyBody.size);
    return status;
  }
};

// An explicit length of 2 for "ok" lets the client finish reading without waiting for the peer to
// close, which is what makes the connection reusable.
const char kKeptReply[] =
    "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok";

// Counts accepted connections to tell reuse from reconnecting, first for requests in sequence and
// then for one that arrives while the connection is busy.
TEST_F(HttpPoolTest, KeptConnectionsAreReusedAndWaitedFor) {
  HttpPeer peer(
      nettest::Routes{{"/", {kKeptReply}}, {"/slow", {nettest::PeerReply(kKeptReply, 2)}}});
  ASSERT_EQ(Get(peer.Base() + "/"), 0);
  ASSERT_EQ(Get(peer.Base() + "/"), 0);
  EXPECT_EQ(peer.Accepts(), 1);
  auto requests = peer.Requests(2);
  EXPECT_TRUE(HasHeaderLine(requests[0], "Connection: keep-alive"));
  // Starts at -1 so that the 0 checked below can only come from the waiter's request.
  std::atomic<int> second{-1};
  std::thread first([&] { EXPECT_EQ(Get(peer.Base() + "/slow"), 0); });
  // Once the slow request is at the peer its connection is busy: the next
  // request waits for it rather than opening another.
  EXPECT_EQ(peer.Requests(3).size(), 3u);
  std::thread waiter([&] { second = Get(peer.Base() + "/"); });
  first.join();
  waiter.join();
  EXPECT_EQ(second, 0);
  // Four requests, one connection: the last one got the connection that /slow had given back.
  EXPECT_EQ(peer.Accepts(), 1);
  EXPECT_EQ(PooledConnectionCount(), 1u);
}

// The limit is one second less than the server's timeout, so 5 gives 4, and it is reached at
// equality. Idle time is 3 at 1003 (reused) and 1007 - 1003 = 4 at the next request (closed). The
// reply for / names no timeout, so 1010 - 1007 = 3 already meets the default.
TEST_F(HttpPoolTest, IdleLimitFollowsTheServersKeepAliveTimeout) {
  HttpPeer peer(nettest::Routes{
      {"/five",
       {"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5, max=100\r\n"
        "Content-Length: 0\r\n\r\n"}},
      {"/", {kKeptReply}}});
  fake_now = 1000;
  ASSERT_EQ(Get(peer.Base() + "/five"), 0);
  fake_now = 1003;  // within 4 s: reused
  ASSERT_EQ(Get(peer.Base() + "/five"), 0);
  EXPECT_EQ(peer.Accepts(), 1);
  fake_now = 1007;  // idle for its whole limit of 4 s: closed, a new connection
  ASSERT_EQ(Get(peer.Base() + "/"), 0);
  EXPECT_EQ(peer.Accepts(), 2);
  fake_now = 1010;  // the default limit of 3 s
  ASSERT_EQ(Get(peer.Base() + "/"), 0);
  EXPECT_EQ(peer.Accepts(), 3);
}

// Plain requests go to the proxy with the whole URL in the request line, while https first asks
// for a tunnel. The example.test names are not servers of this test; the proxy peer answers in
// their place.
TEST_F(HttpPoolTest, ProxyGetsAbsoluteUrlsAndConnectForHttps) {
  HttpPeer proxy(nettest::Routes{
      {"/x", {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx"}},
      {"example.test:443",
       {"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n"}}});
  std::string address = "127.0.0.1:" + std::to_string(proxy.port());
  std::string body;
  ASSERT_EQ(Get("http://example.test:8080/x?q=1", &body, address), 0);
  EXPECT_EQ(body, "x");
  BmHttpClient secure;
  // The URL names no port, so the tunnel target below gets 443 appended while its Host line keeps
  // the host as written.
  ASSERT_EQ(secure.ActivateRequest(BmStr::FromText("GET"), ParseUrl("https://example.test/a")), 0);
  secure.useProxy = 1;
  secure.proxy = BmStr::FromText(address.c_str());
  EXPECT_EQ(secure.SendRequest(), 8);  // the proxy refuses the tunnel
  // The send fails with 8, yet the proxy's own status stays readable on the client.
  EXPECT_EQ(secure.status, 407u);
  EXPECT_FALSE(HttpProxyInUse.load());  // no HTTP-PROXY configured
  auto requests = proxy.Requests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].rfind("GET http://example.test:8080/x?q=1 HTTP/1.1\r\n", 0), 0u);
  // Compared as a whole, so the test also fails if the tunnel request gains another header line,
  // such as a cookie or credentials meant for the server.
  EXPECT_EQ(requests[1], "CONNECT example.test:443 HTTP/1.1\r\nHost: example.test\r\n\r\n");
}

// Uses a real proxy program, so the tunnel, the TLS handshake inside it and its reuse are tested
// together. Without tinyproxy installed the test is skipped.
TEST_F(HttpPoolTest, TunnelThroughTinyproxyIsReused) {
  nettest::TinyProxy tinyproxy;
  if (!tinyproxy.ok()) GTEST_SKIP() << "tinyproxy is not installed (package tinyproxy-bin)";
  const auto& certs = nettest::TestCerts::Get();
  ASSERT_TRUE(certs.ok());
  // Must be set before the first https request, so that the server's certificate can be checked
  // against the test authority. TearDown removes it.
  setenv("SSL_CERT_FILE", certs.Path("ca.crt").c_str(), 1);
  HttpPeer server(nettest::Routes{{"/s", {kKeptReply}}}, certs.Path("server.crt"),
                  certs.Path("server.key"));
  HttpPeer plain(nettest::Routes{{"/p", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nplain"}}});
  std::string proxy = "127.0.0.1:" + std::to_string(tinyproxy.port());
  std::string url = "https://localhost:" + std::to_string(server.port()) + "/s";
  std::string body;
  ASSERT_EQ(Get(url, &body, proxy), 0) << GetFailureText(8).Text();
  EXPECT_EQ(body, "ok");
  ASSERT_EQ(Get(url, &body, proxy), 0);
  EXPECT_EQ(server.Accepts(), 1);  // one tunnel for both requests
  auto requests = server.Requests(2);
  ASSERT_EQ(requests.size(), 2u);
  // Inside the tunnel the client talks to the server itself, so the request line holds the path
  // alone and not the absolute URL a proxy gets.
  EXPECT_EQ(requests[1].rfind("GET /s HTTP/1.1\r\n", 0), 0u);
  // A plain request through the same proxy must not travel over the kept tunnel, which ends at the
  // TLS server; the body "plain" comes from the other peer.
  ASSERT_EQ(Get(plain.Base() + "/p", &body, proxy), 0);
  EXPECT_EQ(body, "plain");
}

// A value needs a host, a colon and at least one digit with nothing after the digits. Each
// malformed form gives 13 and leaves the proxy off and the port at 0.
TEST_F(HttpPoolTest, ProxySettingIsHostColonDigits) {
  struct Case {
    const char* value;
    int status;
    uint16_t port;
  } cases[] = {{"proxy.test:8080", 0, 8080},
               {"proxy.test", 13, 0},
               {"proxy.test:", 13, 0},
               {"proxy.test:8a", 13, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    GlobalSettings.Clear();
    ASSERT_NE(GlobalSettings.AppendPair("HTTP-PROXY", c.value), nullptr);
    ASSERT_NE(GlobalSettings.AppendPair("HTTP-USE-WININET", "TRUE"), nullptr);
    EXPECT_EQ(ReadHttpClientSettings(), c.status);
    EXPECT_EQ(HttpProxyInUse.load(), c.status == 0);
    EXPECT_EQ(HttpProxyPort, c.port);
    // The flag was false before the read and stays false although HTTP-USE-WININET is TRUE. The
    // read of empty settings after the loop turns it on.
    EXPECT_FALSE(HttpUseSystemStack.load());
    // Reset for the next case; otherwise the 8080 of the first case would still be there when a
    // malformed value is expected to leave 0.
    HttpProxyInUse = false;
    HttpProxyPort = 0;
  }
  GlobalSettings.Clear();
  EXPECT_EQ(ReadHttpClientSettings(), 0);
  EXPECT_TRUE(HttpUseSystemStack.load());
  HttpUseSystemStack = false;
}

// The load follows the redirect, and the returned info describes the page that delivered the body,
// not the URL that was asked for.
TEST_F(HttpPoolTest, UrlLoadReadsTheBodyWithTheFinalUrl) {
  GlobalSettings.Clear();
  ASSERT_EQ(ReadHttpClientSettings(), 0);
  // Has to follow the settings read, which turns the system stack on when the settings are empty.
  HttpUseSystemStack = false;
  HttpPeer peer(nettest::Routes{
      {"/old", {"HTTP/1.1 301 Moved\r\nLocation: /new\r\nContent-Length: 0\r\n\r\n"}},
      {"/new", {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\nbody"}}});
  TFile* stream = nullptr;
  UrlResourceInfo info;
  ASSERT_EQ(ParseUrl(peer.Base() + "/old").Load(UrlLoadOptions(), &stream, &info), 0);
  BmStr text;
  ASSERT_EQ(stream->ReadAllToStr(&text, false), 0);
  (void)stream->Close();
  EXPECT_STREQ(text.Text(), "body");
  EXPECT_STREQ(info.contentType.Text(), "text/plain");
  EXPECT_STREQ(info.url.ToText().Text(), (peer.Base() + "/new").c_str());
}

// Stores a row of cookies from one URL, then checks which of them go to other URLs. The refused
// ones must also be absent from the headers below, so a rejection leaves nothing behind.
TEST(CookieStoreTest, DomainsPathsAndPortsDecideWhereCookiesGo) {
  ClearCookieStoreForTest();
  BmUrl from = ParseUrl("http://a.b.c/p/index");
  struct Store {
    const char* text;
    int status;
    const char* message;
  } stores[] = {
      {"dom=1; Domain=.b.c", 0, nullptr},
      {"bare=2; domain=b.c; path=/", 0, nullptr},
      {"own=3; path=/p", 0, nullptr},
      {"bad=4; domain=d.e", 8, "Cookie domain is not allowed"},
      {"tld=5; domain=c", 8, "Invalid cookie domain"},
      {"tld=6; domain=.c", 8, "Invalid cookie domain"},
      {"sec=7; Secure", 8, "A Secure cookie may only be set over https"},
      {"=8", 3, nullptr},
  };
  for (const auto& s : stores) {
    SCOPED_TRACE(s.text);
    EXPECT_EQ(StoreResponseCookie(from, BmStr::FromText(s.text)), s.status);
    if (s.message != nullptr) {
      EXPECT_STREQ(GetLastRaisedMessageForTest(), s.message);
    }
  }
  // The same cookie that was refused over http is accepted from the https form of the URL; below
  // it goes out to https alone.
  ASSERT_EQ(
      StoreResponseCookie(ParseUrl("https://a.b.c/p/index"), BmStr::FromText("sec=7; Secure")), 0);
  // A domain matches at a dot, so z.b.c gets the cookies of b.c and xb.c does not. Paths are
  // compared without case, so /P still gets the cookie set for /p. The order follows the stored
  // domains as text: ".b.c" comes before "a.b.c", which comes before "b.c".
  struct Send {
    const char* url;
    const char* header;
  } sends[] = {
      {"http://b.c/", "dom=1; bare=2"},
      {"http://z.b.c/q", "dom=1; bare=2"},
      {"http://xb.c/", ""},
      {"http://a.b.c/p/x", "dom=1; own=3; bare=2"},  // store order: domain, path, name
      {"http://a.b.c/P", "dom=1; own=3; bare=2"},
      {"http://a.b.c/q", "dom=1; bare=2"},
      {"https://a.b.c/q", "dom=1; sec=7; bare=2"},
      {"http://a.b.c:8080/p", ""},  // the port is part of the host field
  };
  for (const auto& s : sends) {
    SCOPED_TRACE(s.url);
    EXPECT_STREQ(BuildCookieHeader(ParseUrl(s.url)).Text(), s.header);
  }
  // A cookie set from port 81 stays with port 81; the same host on the default port gets nothing.
  ASSERT_EQ(StoreResponseCookie(ParseUrl("http://h.test:81/"), BmStr::FromText("port=1")), 0);
  EXPECT_STREQ(BuildCookieHeader(ParseUrl("http://h.test/")).Text(), "");
  EXPECT_STREQ(BuildCookieHeader(ParseUrl("http://h.test:81/")).Text(), "port=1");
  // Max-Age=0 removes the stored cookie instead of replacing its value, and still reports success.
  // A past Expires date does the same further down.
  ASSERT_EQ(
      StoreResponseCookie(ParseUrl("http://h.test:81/"), BmStr::FromText("port=2; Max-Age=0")), 0);
  EXPECT_STREQ(BuildCookieHeader(ParseUrl("http://h.test:81/")).Text(), "");
  ASSERT_EQ(StoreResponseCookie(ParseUrl("http://h.test:81/"), BmStr::FromText("old=1")), 0);
  ASSERT_EQ(StoreResponseCookie(ParseUrl("http://h.test:81/"),
                                BmStr::FromText("old=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT")),
            0);
  EXPECT_STREQ(BuildCookieHeader(ParseUrl("http://h.test:81/")).Text(), "");
  ClearCookieStoreForTest();
}

// Covers two kinds of protection: a cookie set as Secure cannot be changed from http, and hosts
// that are addresses are not split into parent domains the way names are.
TEST(CookieStoreTest, SecureCookiesAndAddressHostsKeepTheirCookies) {
  ClearCookieStoreForTest();
  const char* kNotAllowed = "Cookie domain is not allowed";
  const char* kSecure = "A Secure cookie may only be set over https";
  struct Store {
    const char* url;
    const char* text;
    int status;
    const char* message;
  } stores[] = {
      {"https://bank.test/", "sec=1; Secure", 0, nullptr},
      {"http://bank.test/", "sec=evil", 8, kSecure},
      {"http://bank.test/", "SEC=evil; path=/x", 8, kSecure},
      {"http://bank.test/", "sec=gone; Max-Age=0", 8, kSecure},
      {"http://www.bank.test/", "sec=wide; domain=bank.test", 8, kSecure},
      {"http://other.test/", "sec=fine", 0, nullptr},
      {"http://10.0.0.5/", "ip=1; Domain=0.0.5", 8, kNotAllowed},
      {"http://10.0.0.5/", "ip=2; Domain=10.0.0.5", 0, nullptr},
      {"http://10.0.0.5/", "own=3", 0, nullptr},
      {"http://[::1]:8080/", "v6=1; Domain=:1", 8, kNotAllowed},
      {"http://[::1]:8080/", "v6=2", 0, nullptr},
      // No public suffix list: a host may set its registry's domain.
      {"http://evil.co.uk/", "wide=1; Domain=co.uk", 0, nullptr},
  };
  // The order of the rows matters. The first stores sec over https, and the next four try to
  // overwrite, shadow or delete it over http: with the same name, in other case on another path,
  // with Max-Age=0, and from a subdomain for the parent domain. All are refused, while other.test
  // may use the name freely.
  for (const auto& s : stores) {
    SCOPED_TRACE(std::string(s.url) + " " + s.text);
    EXPECT_EQ(StoreResponseCookie(ParseUrl(s.url), BmStr::FromText(s.text)), s.status);
    if (s.message != nullptr) {
      EXPECT_STREQ(GetLastRaisedMessageForTest(), s.message);
    }
  }
  // For an address, Domain is accepted when it equals the host, and the cookie then stays with
  // that host: 1.10.0.0.5 ends in .10.0.0.5 but gets nothing. The first row shows that sec kept
  // its original value.
  struct Send {
    const char* url;
    const char* header;
  } sends[] = {
      {"https://bank.test/x", "sec=1"},   {"http://bank.test/x", ""},
      {"http://other.test/", "sec=fine"}, {"http://10.0.0.5/", "ip=2; own=3"},
      {"http://20.0.0.5/", ""},           {"http://1.10.0.0.5/", ""},
      {"http://[::1]:8080/", "v6=2"},     {"http://[::2]:8080/", ""},
      {"http://bank.co.uk/", "wide=1"},
  };
  for (const auto& s : sends) {
    SCOPED_TRACE(s.url);
    EXPECT_STREQ(BuildCookieHeader(ParseUrl(s.url)).Text(), s.header);
  }
  ClearCookieStoreForTest();
}

// A reply's cookie with a control byte in its name or value would forge
// lines of every later request to the host: refused, the store unchanged.
TEST(CookieStoreTest, ControlBytesInNamesAndValuesAreRefused) {
  ClearCookieStoreForTest();
  const BmUrl from = ParseUrl("http://h.test/");
  // Uses the same name as the refused cookies, so the final header would show it if one of them
  // had replaced the value.
  ASSERT_EQ(StoreResponseCookie(from, BmStr::FromText("c=kept")), 0);
  for (const char byte : {'\r', '\n', '\0', '\x01', '\x7f'}) {
    // The first text has the byte in the value, the second before the equals sign and so in the
    // name.
    for (const std::string& text :
         {std::string("c=1") + byte + "X-Inj: v", std::string("c") + byte + "X-Inj: n=1"}) {
      SCOPED_TRACE(static_cast<int>(byte));
      BmStr cookie;
      // Assigned with an explicit length, because a C string would end at the zero byte and the
      // text would arrive as a harmless "c=1" or "c".
      ASSERT_EQ(cookie.AssignBytes(text.data(), text.size()), 0);
      EXPECT_EQ(StoreResponseCookie(from, cookie), 3);
    }
  }
  // Attributes are not sent; blanks and tabs around the value are trimmed.
  ASSERT_EQ(StoreResponseCookie(from, BmStr::FromText("d=a b;\tpath=/")), 0);
  EXPECT_STREQ(BuildCookieHeader(from).Text(), "c=kept; d=a b");
  ClearCookieStoreForTest();
}

// The two requests come from separate clients, so the cookie can only have travelled through the
// shared store.
TEST_F(HttpPoolTest, RepliesSetCookiesForLaterRequests) {
  HttpPeer peer(nettest::Routes{
      {"/set", {"HTTP/1.1 200 OK\r\nSet-Cookie: session=abc; Path=/\r\nContent-Length: 0\r\n\r\n"}},
      {"/use", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}}});
  ASSERT_EQ(Get(peer.Base() + "/set"), 0);
  ASSERT_EQ(Get(peer.Base() + "/use"), 0);
  auto requests = peer.Requests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(HasHeaderLine(requests[1], "Cookie: session=abc"));
}

// Clients made under an own-login scope send only their own credentials:
// no stored cookie and no default credentials go out, and a cookie they
// receive is not stored for anyone else.
TEST_F(HttpPoolTest, OwnLoginClientsNeitherSendNorKeepSharedLogins) {
  const char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  HttpPeer peer(nettest::Routes{
      {"/set", {"HTTP/1.1 200 OK\r\nSet-Cookie: session=abc; Path=/\r\nContent-Length: 0\r\n\r\n"}},
      {"/own", {"HTTP/1.1 200 OK\r\nSet-Cookie: mine=xyz; Path=/\r\nContent-Length: 0\r\n\r\n"}},
      {"/use", {kReply}}});
  // Makes the credentials apply to this peer for all clients, so that the request inside the scope
  // has something to leave out.
  SetHttpDefaultCredentials(false, BmStr::FromText("admin"), BmStr::FromText("pw"),
                            ParseUrl(peer.Base() + "/"));
  ASSERT_EQ(Get(peer.Base() + "/set"), 0);
  {
    // Lives until the end of the block; the request after it uses the shared logins again.
    HttpOwnLoginScope own_login;
    ASSERT_EQ(Get(peer.Base() + "/own"), 0);
  }
  ASSERT_EQ(Get(peer.Base() + "/use"), 0);
  // Empty values take the credentials back. TearDown does not do this, so later tests would
  // otherwise inherit them.
  SetHttpDefaultCredentials(false, BmStr(), BmStr(), ParseUrl(peer.Base() + "/"));
  auto requests = peer.Requests(3);
  ASSERT_EQ(requests.size(), 3u);
  // The text after Basic is the base64 form of admin:pw.
  EXPECT_TRUE(HasHeaderLine(requests[0], "Authorization: Basic YWRtaW46cHc="));
  EXPECT_EQ(requests[1].find("Cookie:"), std::string::npos) << requests[1];
  EXPECT_EQ(requests[1].find("Authorization:"), std::string::npos) << requests[1];
  EXPECT_TRUE(HasHeaderLine(requests[2], "Cookie: session=abc"));
  EXPECT_EQ(requests[2].find("mine=xyz"), std::string::npos) << requests[2];
}

}  // namespace
