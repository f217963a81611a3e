// HTTP requests, cookies, credentials and the time-out through the real
// engine against the scripted python3 peer on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtins_fixture.h"
#include "net/cookie_store.h"
#include "net/http_test_peer.h"
#include "net/tcp_connect.h"
#include "script/script_harness.h"

namespace {

using nettest::HttpPeer;

// Sends HTTP requests from script to a local peer that plays back listed replies, then checks the
// raw requests which that peer received. Each test sets up its routes, runs its scripts and only
// then asks the peer for its requests, so the order of the Run calls fixes the indexes used in the
// checks. The cookie store and the connection time-out outlast a single test, and the fixture
// resets them.
const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok";

class HttpFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  void SetUp() override { ClearCookieStoreForTest(); }
  void TearDown() override {
    ClearCookieStoreForTest();
    // One test sets this to 200 from script; left in place, it would govern the requests of the
    // tests after it.
    TcpDefaultConnTimeout.store(0);
  }
  std::string Run(const std::string& script) { return harness_.Run(script); }
  ScriptHarness harness_;
};

TEST_F(HttpFunctionsTest, RequestsCarryTheirMethodHeadersAndBody) {
  HttpPeer peer(nettest::Routes{{"/r", {kOk}}});
  const std::string url = peer.Base() + "/r";
  EXPECT_EQ(Run("var r = HttpRequest('" + url + "'); return r.RespCode + ' ' + r.Body"),
            "=> 200 ok\n");
  // The method is given in lower case, and the check on requests[1] expects POST on the wire.
  EXPECT_EQ(Run("HttpRequest('" + url + "', 'post', 'a=1')"), "=> \n");
  EXPECT_EQ(Run("HttpRequest('" + url + "', 'PUT', 'x', 'Content-Type: text/a')"), "=> \n");
  // The first four names after Content-Type are options for the client and must not reach the
  // peer. The last line repeats one of them in lower case and is sent as an ordinary header, so
  // option names are matched with their case.
  EXPECT_EQ(
      Run("HttpRequest('" + url +
          "', 'PUT', 'x', 'Content-Type: text/b\\r\\n"
          "Ignore-Errors: 1\\r\\nAuto-Redirect: 1\\r\\nUse-Keep-Alive: 0\\r\\nAsk-Auth: 0\\r\\n"
          "ignore-errors: 1\\r\\n')"),
      "=> \n");
  // With an undefined body, the fourth argument carries headers, a blank line and then the body.
  // Here the peer should see X-A: 1 as a header and "the body" as the last eight bytes.
  EXPECT_EQ(Run("HttpRequest('" + url + "', 'POST', undefined, 'X-A: 1\\r\\n\\r\\nthe body')"),
            "=> \n");
  // An undefined body needs that fourth argument; without it the call fails with status 16. It
  // comes after the five good requests, so it can't shift their indexes.
  EXPECT_EQ(Run("HttpRequest('" + url + "', 'POST', undefined)").rfind("!! status 16\n", 0), 0u);
  const std::vector<std::string> requests = peer.Requests(5);
  ASSERT_GE(requests.size(), 5u);
  EXPECT_EQ(requests[0].rfind("GET /r ", 0), 0u) << requests[0];
  EXPECT_EQ(requests[0].find("Content-Length: 1"), std::string::npos) << requests[0];
  EXPECT_EQ(requests[1].rfind("POST /r ", 0), 0u) << requests[1];
  EXPECT_NE(requests[1].find("Content-Type: application/x-www-form-urlencoded"), std::string::npos)
      << requests[1];
  EXPECT_EQ(requests[1].substr(requests[1].size() - 3), "a=1");
  // This request's header text had no closing line break, and the header is expected to be
  // missing. The text/b header of the next request ends in one and does arrive.
  EXPECT_EQ(requests[2].find("text/a"), std::string::npos) << requests[2];
  EXPECT_NE(requests[3].find("Content-Type: text/b"), std::string::npos) << requests[3];
  EXPECT_EQ(requests[3].find("Ignore-Errors"), std::string::npos) << requests[3];
  EXPECT_EQ(requests[3].find("Ask-Auth"), std::string::npos) << requests[3];
  EXPECT_NE(requests[3].find("ignore-errors: 1"), std::string::npos) << requests[3];
  EXPECT_NE(requests[4].find("X-A: 1"), std::string::npos) << requests[4];
  EXPECT_EQ(requests[4].substr(requests[4].size() - 8), "the body");
}

TEST_F(HttpFunctionsTest, ErrorsCredentialsAndSilence) {
  // The replies of a route are listed in order: /auth first answers with a 401 challenge and then
  // with kOk, which lets the client come back with credentials.
  HttpPeer peer(
      nettest::Routes{{"/missing", {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}},
                      {"/auth",
                       {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"t\"\r\n"
                        "Content-Length: 0\r\n\r\n",
                        kOk}},
                      {"/silent", {nettest::PeerReply(kOk, 30)}}});
  const std::string missing = Run("HttpRequest('" + peer.Base() + "/missing')");
  EXPECT_EQ(missing.rfind("!! status 8\n", 0), 0u) << missing;
  EXPECT_NE(missing.find("404"), std::string::npos) << missing;
  // The same 404 that raised status 8 above is now handed back as a response, because
  // Ignore-Errors is set for this one request.
  EXPECT_EQ(Run("return HttpRequest('" + peer.Base() +
                "/missing', 'GET', '', 'Ignore-Errors: 1\\r\\n').RespCode"),
            "=> 404\n");
  EXPECT_EQ(Run("SetHttpDefaultAuth('user', 'secret', '" + peer.Base() +
                "/');"
                " return HttpRequest('" +
                peer.Base() + "/auth').RespCode"),
            "=> 200\n");
  // Two requests went to /missing and two to /auth, so index 3 is the repeat after the challenge
  // and the one that must carry the credentials.
  const std::vector<std::string> requests = peer.Requests(4);
  ASSERT_GE(requests.size(), 4u);
  EXPECT_NE(requests[3].find("Authorization: Basic dXNlcjpzZWNyZXQ="), std::string::npos)
      << requests[3];
  // The time-out is shortened only after the other requests are done, so that it decides the
  // outcome of /silent alone.
  EXPECT_EQ(Run("SetTcpDefaultConnTimeout(200)"), "");
  EXPECT_EQ(Run("HttpRequest('" + peer.Base() + "/silent')").rfind("!! status", 0), 0u);
  EXPECT_EQ(Run("SetTcpDefaultConnTimeout('x')").rfind("!! status 8\nValue is not integer", 0), 0u);
}

TEST_F(HttpFunctionsTest, CookiesOfTheClientsStore) {
  HttpPeer peer(nettest::Routes{{"/c", {kOk}}});
  const std::string url = peer.Base() + "/c";
  EXPECT_EQ(Run("SetHttpCookie('" + url + "', 'a', '1')"), "");
  EXPECT_EQ(Run("SetHttpCookie('http://other.example/', 'b', '2', 'global=0')"), "");
  EXPECT_EQ(Run("SetHttpCookie('" + url + "', 'c', '3', 'bad name=1')")
                .rfind("!! status 8\nInvalid options", 0),
            0u);
  // Sent before the cookies are cleared, so requests[0] shows a=1 and requests[1], sent
  // afterwards, shows no cookie header at all.
  EXPECT_EQ(Run("HttpRequest('" + url + "')"), "=> \n");
  EXPECT_EQ(Run("ClearHttpCookies('" + url + "', '*')"), "");
  EXPECT_EQ(Run("HttpRequest('" + url + "')"), "=> \n");
  const std::vector<std::string> requests = peer.Requests(2);
  ASSERT_GE(requests.size(), 2u);
  EXPECT_NE(requests[0].find("Cookie: a=1"), std::string::npos) << requests[0];
  EXPECT_EQ(requests[0].find("b=2"), std::string::npos) << requests[0];
  EXPECT_EQ(requests[1].find("Cookie:"), std::string::npos) << requests[1];
  // The other host's cookie stayed.
  BmUrl other;
  ASSERT_EQ(other.Parse("http://other.example/", BmUrl()), 0);
  // Reads the store directly, without a request. It shows that '*' cleared only the cookies for
  // the given address, and that b=2 was missing from the first request because of its host and not
  // because it was never stored.
  EXPECT_EQ(std::string(BuildCookieHeader(other).Text()), "b=2");
}

}  // namespace
