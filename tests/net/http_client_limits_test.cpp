// What the HTTP client refuses or bounds on every transport (the own
// sockets and both system-stack stand-ins), against the scripted python3
// peer: connections kept for one kind of request, control bytes in the
// request, silent servers, lost replies, decoding bombs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/raise_error.h"
#include "base/thread_error.h"
#include "host/bm_thread.h"
#include "http_test_peer.h"
#include "net/bm_http_client.h"
#include "net/bm_tcp_conn.h"
#include "net/connection_pool.h"
#include "net/cookie_store.h"
#include "net/http_client_settings.h"
#include "net/system_http_stack.h"
#include "platform/stop_control.h"
#include "util/global_settings.h"

namespace {

using nettest::HttpPeer;
using nettest::PeerReply;
using nettest::Reply;
using nettest::Routes;

// The three ways a request can travel; most tests below run the same script over each of them.
enum class Transport { kSockets, kWinInet, kWinHttp };
constexpr Transport kTransports[] = {Transport::kSockets, Transport::kWinInet, Transport::kWinHttp};

const char* Name(Transport t) {
  return t == Transport::kSockets ? "sockets" : t == Transport::kWinInet ? "WinINet" : "WinHTTP";
}

// A reply that leaves its connection open, so that the next request to the same host can find it
// in the pool.
const std::string kKept = Reply("200 OK", "Connection: keep-alive\r\n", "<r><v>ok</v></r>");

// Counts the requests that begin with the text: rfind from position 0 can match only there.
// Callers end the text with a blank, so "GET /again " does not count a longer path.
int Count(const std::vector<std::string>& requests, const std::string& start) {
  int n = 0;
  for (const auto& r : requests) n += r.rfind(start, 0) == 0 ? 1 : 0;
  return n;
}

class HttpLimitsTest : public ::testing::Test {
 protected:
  // The switches, limits, pool, cookies and WinHTTP session are shared by the whole process.
  // Without this reset a later test could meet a short timeout or a connection kept by an earlier
  // peer.
  void TearDown() override {
    UseWinHttp = false;
    WinInetHttpDecoding = false;
    HttpReadTimeoutSeconds = 120;
    HttpMaxDecodedSize = 64ull << 20;
    ClearConnectionPoolForTest();
    ClearCookieStoreForTest();
    ResetWinHttpSessionForTest();
  }
  // A client of the transport for method and URL (keep-alive on).
  static void Prepare(BmHttpClient* client, Transport t, const char* method, const BmUrl& url) {
    // Two switches together choose the transport. The global one tells WinHTTP from WinINet, and
    // useSystemStack tells either of them from our own sockets, so WinINet is useSystemStack 1
    // with UseWinHttp false.
    UseWinHttp = t == Transport::kWinHttp;
    ASSERT_EQ(client->ActivateRequest(BmStr::FromText(method), url), 0);
    client->useSystemStack = t == Transport::kSockets ? 0 : 1;
  }
  // Pass a client of your own to look at the reply afterwards; without one, only the status
  // outlives the call.
  static int Send(Transport t, const char* method, const std::string& url,
                  const std::string& body = "", BmHttpClient* out = nullptr) {
    BmHttpClient local;
    BmHttpClient* client = out != nullptr ? out : &local;
    Prepare(client, t, method, nettest::ParseUrl(url));
    // The body is given as a pointer and a length. The caller's string stays alive until
    // SendRequest has returned.
    client->body = body.data();
    client->bodyLength = body.size();
    return client->SendRequest();
  }
};

TEST(PoolKeyTest, KeysTellApartWhatAConnectionMayCarry) {
  BmStr none;
  BmStr proxy = BmStr::FromText("127.0.0.1:3128");
  // The defaults describe a direct connection without a tunnel, so each case below names only what
  // it changes.
  auto key = [&](PoolOwner owner, bool secure, const char* host, const BmStr& via = BmStr(),
                 TlsClientChecks checks = TlsClientChecks::kBySetting) {
    return MakePoolKey(owner, secure, checks, BmStr::FromText(host), via, false);
  };
  PoolKey plain = key(PoolOwner::kSockets, false, "Example.TEST");
  EXPECT_STREQ(plain.host.Text(), "example.test");
  EXPECT_EQ(plain.port, 80);
  // Host names are compared in lower case, and a missing port is filled in from the scheme: 80 for
  // plain, 443 for secure.
  EXPECT_TRUE(plain == key(PoolOwner::kSockets, false, "example.test:80"));
  EXPECT_EQ(key(PoolOwner::kSockets, true, "example.test").port, 443);
  EXPECT_EQ(key(PoolOwner::kSockets, false, "[::1]:81").port, 81);
  // The brackets stay part of an IPv6 host, so its own colons are not taken for the start of a
  // port.
  EXPECT_STREQ(key(PoolOwner::kSockets, false, "[::1]").host.Text(), "[::1]");
  // Each key differs from the plain one in a single respect. The secure case spells out port 80,
  // since the default of 443 would make the keys differ by port as well.
  struct Case {
    const char* name;
    PoolKey other;
  } different[] = {
      {"secure", key(PoolOwner::kSockets, true, "example.test:80")},
      {"port", key(PoolOwner::kSockets, false, "example.test:81")},
      {"host", key(PoolOwner::kSockets, false, "other.test")},
      {"proxy", key(PoolOwner::kSockets, false, "example.test", proxy)},
      {"checks", key(PoolOwner::kSockets, false, "example.test", none, TlsClientChecks::kFull)},
      {"WinINet", key(PoolOwner::kWinInet, false, "example.test")},
      {"WinHTTP", key(PoolOwner::kWinHttp, false, "example.test")},
      {"tunnel", MakePoolKey(PoolOwner::kSockets, false, TlsClientChecks::kBySetting,
                             BmStr::FromText("example.test"), none, true)},
  };
  for (const auto& c : different) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(plain == c.other);
  }
}

TEST_F(HttpLimitsTest, HttpsNeverTakesAKeptPlainConnection) {
  HttpReadTimeoutSeconds = 3;  // the plain peer never answers the handshake
  for (Transport t : kTransports) {
    SCOPED_TRACE(Name(t));
    // A new peer for each transport makes the count of accepted connections start from 0.
    HttpPeer peer(Routes{{"/first.xml", {kKept}}, {"/secret.xml", {kKept}}});
    std::string host = "127.0.0.1:" + std::to_string(peer.port());
    ASSERT_EQ(Send(t, "GET", "http://" + host + "/first.xml"), 0) << GetFailureText(8).Text();
    BmHttpClient secure;
    // Same host and same port as the plain request, whose connection is still kept; only the
    // scheme tells them apart.
    Prepare(&secure, t, "GET", nettest::ParseUrl("https://" + host + "/secret.xml"));
    // Credentials are set so that the check below can show that they did not reach the peer in
    // clear text.
    secure.serverAuth.user = BmStr::FromText("user");
    secure.serverAuth.password = BmStr::FromText("secret");
    EXPECT_NE(secure.SendRequest(), 0);
    EXPECT_EQ(peer.Accepts(), 2);  // the https request opened its own connection
    // The peer has seen only the plain request; the second connection got no further than the
    // handshake.
    auto requests = peer.Requests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("GET /first.xml ", 0), 0u);
    EXPECT_EQ(requests[0].find("Authorization"), std::string::npos);
  }
}

TEST_F(HttpLimitsTest, ControlBytesInTheRequestAnswerThreeBeforeAnyConnection) {
  HttpPeer peer(Routes{{"/a", {kKept}}});
  const std::string base = peer.Base();
  // Each case puts a control byte or a blank in one part of the request line or headers. A line
  // break there would let the text add headers, or a whole second request as in the smuggling
  // case.
  struct Case {
    const char* name;
    const char* method;
    std::string url;
    const char* host;  // replaces the parsed host field when set
  } cases[] = {
      {"path", "GET", base + "/a\r\nX-Injected: from-script\r\nX-B: c", nullptr},
      {"query", "GET", base + "/a?q=1\x01", nullptr},
      {"fragment", "GET", base + "/a#x\ny", nullptr},
      {"host", "GET", base + "/a", "127.0.0.1\r\nX-Host: 1"},
      {"smuggling method", "GET /m HTTP/1.1\r\nX-Smuggled: 1\r\n\r\nGET", base + "/a", nullptr},
      {"blank in the method", "GE T", base + "/a", nullptr},
      {"tab in the method", "GET\t", base + "/a", nullptr},
      {"DEL in the path", "GET", base + "/a\x7f", nullptr},
  };
  for (Transport t : kTransports) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(Name(t)) + " " + c.name);
      BmUrl url = nettest::ParseUrl(c.url);
      // Set after parsing, so the bytes reach the client whatever the URL parser does with them.
      if (c.host != nullptr) url.host = BmStr::FromText(c.host);
      BmHttpClient client;
      Prepare(&client, t, c.method, url);
      EXPECT_EQ(client.SendRequest(), 3);
    }
  }
  // Checked once after all 24 sends (3 transports, 8 cases): the refusal has to come before a
  // connection is opened.
  EXPECT_EQ(peer.Accepts(), 0);
}

TEST_F(HttpLimitsTest, ASilentServerFailsAfterTheReadTimeout) {
  HttpReadTimeoutSeconds = 1;
  // The reply is held back far longer than the 1 second limit, so only the timeout can end the
  // wait.
  HttpPeer peer(Routes{{"/silent", {PeerReply(kKept, 60)}}});
  for (Transport t : kTransports) {
    SCOPED_TRACE(Name(t));
    ClearConnectionPoolForTest();
    EXPECT_EQ(Send(t, "GET", peer.Base() + "/silent"), 8);
    // The exact text is checked only for our own sockets, which give the limit in milliseconds.
    if (t == Transport::kSockets) {
      EXPECT_STREQ(GetFailureText(8).Text(), "No data received within 1000 ms");
    }
  }
}

TEST_F(HttpLimitsTest, AStopSignalEndsTheWaitForAReply) {
  // The stop signal holds for the rest of a process: a child of its own.
  EXPECT_EXIT(
      {
        HttpReadTimeoutSeconds = 60;
        HttpPeer peer(Routes{{"/silent", {PeerReply(kKept, 60)}}});
        if (platform::InstallStopSignalHandlers() != 0) _exit(10);
        for (Transport t : {Transport::kSockets, Transport::kWinInet}) {
          // The start value -1 is no status, so a thread that stored nothing cannot pass for a
          // result.
          std::atomic<int> result{-1};
          std::thread request([&] { result = Send(t, "GET", peer.Base() + "/silent"); });
          // One peer serves both rounds and its list of requests grows, so the second round has to
          // wait for the second entry.
          size_t before = t == Transport::kSockets ? 1 : 2;
          if (peer.Requests(before).size() < before) _exit(11);
          // Raised only once the request is at the peer; an earlier signal would test the check
          // before the send and not the waiting read.
          raise(SIGTERM);
          request.join();
          // Status 2 means stopped. The exit code carries any other status, for example 28 for a
          // plain failure with 8.
          if (result != 2) _exit(20 + result);
          // Takes the stop back, or the next transport would be refused before it sent anything.
          platform::ResetStopControlForTest();
        }
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A call that must still reach its peer at the stop (NetStopSignalAllowance)
// goes through after the signal, and still ends once the threads stop.
TEST_F(HttpLimitsTest, ACallAllowedPastTheStopSignalEndsOnlyWithTheThreads) {
  // Runs in a child process, because the signal and the thread stop would spoil later tests. The
  // exit code names the step that failed: 10 and 12 for the setup, from 20, 30 or 40 upwards for
  // the refused, allowed and silent calls.
  EXPECT_EXIT(
      {
        HttpReadTimeoutSeconds = 60;
        HttpPeer peer(Routes{{"/refused", {PeerReply(Reply("200 OK", "", "late"), 1)}},
                             {"/allowed", {Reply("200 OK", "", "fine")}},
                             {"/silent", {PeerReply(kKept, 60)}}});
        if (platform::InstallStopSignalHandlers() != 0) _exit(10);
        raise(SIGTERM);
        if (int status = Send(Transport::kSockets, "GET", peer.Base() + "/refused"); status != 2) {
          // The signal came before this call, which has no allowance, so it must end with 2 and
          // not wait for the late reply.
          _exit(20 + status);
        }
        ClearConnectionPoolForTest();
        std::atomic<int> result{-1};
        std::thread allowed([&] {
          // The allowance is made in the thread that sends and lives until the request is over.
          NetStopSignalAllowance allow;
          BmHttpClient client;
          result = Send(Transport::kSockets, "GET", peer.Base() + "/allowed", "", &client);
          if (std::string(reinterpret_cast<const char*>(client.replyBody.data),
                          client.replyBody.size) != "fine") {
            // Marks a wrong body, even after status 0, so the child leaves with 129.
            result = 99;
          }
        });
        allowed.join();
        if (result != 0) _exit(30 + result);
        std::thread silent([&] {
          // The allowance holds against the signal but not against StopAllThreads, which must end
          // this wait with status 2 long before the reply is due.
          NetStopSignalAllowance allow;
          result = Send(Transport::kSockets, "GET", peer.Base() + "/silent");
        });
        if (!nettest::WaitFor([&] { return Count(peer.Requests(0), "GET /silent ") == 1; })) {
          // The request has to be at the peer before the threads are stopped; otherwise the stop
          // would not meet a waiting read.
          _exit(12);
        }
        StopAllThreads();
        silent.join();
        _exit(result == 2 ? 0 : 40 + result);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(HttpLimitsTest, ALostReplyIsRepeatedOnlyForGetAndHead) {
  for (Transport t : kTransports) {
    SCOPED_TRACE(Name(t));
    // Connections kept for the previous peer must not serve this one.
    ClearConnectionPoolForTest();
    // "" closes the kept connection without a reply.
    HttpPeer peer(Routes{
        {"/first", {kKept}}, {"/order", {""}}, {"/again", {"", Reply("200 OK", "", "again")}}});
    // Leaves a kept connection behind, on which the POST then loses its reply.
    ASSERT_EQ(Send(t, "GET", peer.Base() + "/first"), 0);
    // The client cannot know whether the server acted on the order before it closed, so a repeat
    // might place it twice. It reports the failure instead.
    EXPECT_EQ(Send(t, "POST", peer.Base() + "/order", "order=1"), 8);
    if (t == Transport::kSockets) {
      std::string text = GetFailureText(8).Text();
      EXPECT_EQ(text.rfind("No reply to POST " + peer.Base() +
                               "/order arrived on a kept connection; the request was not sent "
                               "again",
                           0),
                0u)
          << text;
    }
    // The lost reply used up the kept connection, so a new one is needed before the GET can lose
    // its reply in the same way.
    ASSERT_EQ(Send(t, "GET", peer.Base() + "/first"), 0);
    BmHttpClient again;
    ASSERT_EQ(Send(t, "GET", peer.Base() + "/again", "", &again), 0) << GetFailureText(8).Text();
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(again.replyBody.data), again.replyBody.size),
        "again");
    // Five requests in all: /first, /order, /first and /again twice. The peer, not the client,
    // shows what was really sent.
    auto requests = peer.Requests(5);
    EXPECT_EQ(Count(requests, "POST /order "), 1);
    EXPECT_EQ(Count(requests, "GET /again "), 2);
  }
}

// Zeros shrink to roughly a thousandth, so a few kilobytes on the wire decode to megabytes.
std::string GzipOfZeros(size_t n) {
  std::string zeros(n, '\0');
  // compressBound reckons with the smaller zlib wrapper; the extra 64 bytes leave room for the
  // gzip header and trailer.
  uLongf size = compressBound(static_cast<uLong>(n)) + 64;
  std::string out(size, '\0');
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip wrapper instead of its own.
  deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(zeros.data());
  z.avail_in = static_cast<uInt>(n);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // One call is enough, because the whole input is there and the output buffer holds the worst
  // case.
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST_F(HttpLimitsTest, DecodedBodiesStopAtTheirLimit) {
  // The limit is 1 MiB and is inclusive: /full.xml decodes to exactly 1048576 bytes and passes,
  // /over.xml has one more and fails.
  HttpMaxDecodedSize = 1 << 20;
  // Turns on decoding for the WinINet transport, so that all three have a decoded size to limit.
  WinInetHttpDecoding = true;
  HttpPeer peer(Routes{
      {"/bomb.xml", {Reply("200 OK", "Content-Encoding: gzip\r\n", GzipOfZeros(8 << 20))}},
      {"/full.xml", {Reply("200 OK", "Content-Encoding: gzip\r\n", GzipOfZeros(1 << 20))}},
      {"/over.xml", {Reply("200 OK", "Content-Encoding: gzip\r\n", GzipOfZeros((1 << 20) + 1))}}});
  for (Transport t : kTransports) {
    SCOPED_TRACE(Name(t));
    BmHttpClient full;
    ASSERT_EQ(Send(t, "GET", peer.Base() + "/full.xml", "", &full), 0);
    EXPECT_EQ(full.replyBody.size, 1u << 20);
    for (const char* path : {"/bomb.xml", "/over.xml"}) {
      SCOPED_TRACE(path);
      BmHttpClient bomb;
      EXPECT_EQ(Send(t, "GET", peer.Base() + path, "", &bomb), 8);
      EXPECT_STREQ(GetFailureText(8).Text(), ("The reply body of " + peer.Base() + path +
                                              " decodes to more than 1048576 bytes"
                                              " (HTTP-MAX-DECODED-SIZE)")
                                                 .c_str());
      // A refused body leaves nothing behind, not even the part decoded before the limit was
      // reached.
      EXPECT_EQ(bomb.replyBody.size, 0u);
    }
  }
}

TEST_F(HttpLimitsTest, LimitSettingsArePositiveNumbers) {
  // Status 13 answers a value that is zero, negative, empty or followed by other characters; "1s"
  // is not read as 1.
  struct Case {
    const char* key;
    const char* value;
    int status;
  } cases[] = {{"HTTP-READ-TIMEOUT", "30", 0},    {"HTTP-READ-TIMEOUT", "0", 13},
               {"HTTP-READ-TIMEOUT", "1s", 13},   {"HTTP-MAX-DECODED-SIZE", "1048576", 0},
               {"HTTP-MAX-DECODED-SIZE", "", 13}, {"HTTP-MAX-DECODED-SIZE", "-1", 13}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    // Cleared for each case, so that only the setting under test is present.
    GlobalSettings.Clear();
    ASSERT_NE(GlobalSettings.AppendPair(c.key, c.value), nullptr);
    EXPECT_EQ(ReadHttpClientSettings(), c.status);
    // The first digit tells the two accepted values apart: 30 belongs to the timeout, 1048576 to
    // the size.
    if (c.status == 0 && c.value[0] == '3') {
      EXPECT_EQ(HttpReadTimeoutSeconds.load(), 30u);
    }
    if (c.status == 0 && c.value[0] == '1') {
      EXPECT_EQ(HttpMaxDecodedSize.load(), 1048576u);
    }
  }
  GlobalSettings.Clear();
  // Reading with no settings present must bring back the defaults, not keep the values of the
  // cases before.
  ASSERT_EQ(ReadHttpClientSettings(), 0);
  EXPECT_EQ(HttpReadTimeoutSeconds.load(), 120u);
  EXPECT_EQ(HttpMaxDecodedSize.load(), 64ull << 20);
  HttpUseSystemStack = true;
}

}  // namespace
