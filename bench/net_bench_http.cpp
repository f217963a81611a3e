// 1 KB GETs per second through BmHttpClient with the keep-alive pool, with
// keepAlive off (a connection per request), and through libcurl reusing
// one handle, all against the same local keep-alive server. Prints the
// time ratios at the end.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/bm_http_client.h"
#include "net/connection_pool.h"
#include "net_bench_loopback.h"
#include "platform/tcp_socket.h"
#include "ratio_reporter.h"

#ifdef TARVO_BENCH_HAVE_CURL
#include <curl/curl.h>
#endif

namespace {

using netbench::kLoopback;

// A keep-alive HTTP server on 127.0.0.1 answering every request with 1 KB.
class LocalServer {
 public:
  // Port 0 lets the system pick a free port, which is read back for Url(). The socket is already
  // listening when the accept thread starts to use it.
  LocalServer() {
    (void)platform::CreateTcpSocket(&fd_);
    (void)platform::BindAndListen(fd_, kLoopback, 0, 64);
    (void)platform::GetLocalPort(fd_, &port_);
    accept_thread_ = std::thread([this] {
      for (;;) {
        int c = -1;
        uint32_t a;
        uint16_t p;
        if (platform::AcceptTcp(fd_, &c, &a, &p) != 0) return;
        (void)platform::SetTcpNoDelay(c);
        // One thread per connection, so a connection kept open does not hold up the next accept.
        // Serve is static and gets c by value, so the detached thread uses nothing of the server
        // object.
        std::thread([c] { Serve(c); }).detach();
      }
    });
  }
  // The shutdown makes the pending accept fail, which ends the thread's loop. The descriptor is
  // closed only after the join, so the thread cannot touch a number that was already reused.
  ~LocalServer() {
    platform::ShutdownSocket(fd_);
    accept_thread_.join();
    (void)platform::CloseSocket(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/kb"; }

 private:
  // Answers each blank line that ends a header block with the same reply, whatever the path. Only
  // requests without a body fit: body bytes would be taken for the start of the next request.
  static void Serve(int c) {
    static const std::string reply =
        "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1024\r\n\r\n" +
        std::string(1024, 'k');
    std::string buffer;
    char chunk[8192];
    for (;;) {
      // A request may arrive in pieces or together with the next one, so the buffer is searched
      // before more is read.
      size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = recv(c, chunk, sizeof chunk, 0);
        // Zero means the client closed the connection, a negative value an error; both end this
        // thread.
        if (n <= 0) {
          close(c);
          return;
        }
        buffer.append(chunk, static_cast<size_t>(n));
      }
      // Drops the request and its four-byte terminator: with the blank line found at 60, 64 bytes
      // go and the rest stays for the next round.
      buffer.erase(0, end + 4);
      size_t sent = 0;
      (void)platform::SendBytes(c, reply.data(), reply.size(), &sent);
    }
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread accept_thread_;
};

// Started on first use and shared by all the benchmarks here.
LocalServer& Server() {
  static LocalServer server;
  return server;
}

// Each iteration makes a new client, so any reuse of a connection comes from the pool and not from
// the client object.
void RunClient(benchmark::State& state, bool keep_alive) {
  BmUrl url;
  (void)url.Parse(Server().Url().c_str(), BmUrl::Empty());
  for (auto _ : state) {
    BmHttpClient client;
    (void)client.ActivateRequest(BmStr::FromText("GET"), url);
    client.keepAlive = keep_alive ? 1 : 0;
    if (client.SendRequest() != 0 || client.replyBody.size != 1024)
      state.SkipWithError("GET failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  // Empties the pool so that the next run does not start with connections left by this one.
  ClearConnectionPoolForTest();
}

void BM_HttpClientKeepAliveGet(benchmark::State& state) { RunClient(state, true); }
void BM_HttpClientNewConnectionGet(benchmark::State& state) { RunClient(state, false); }
BENCHMARK(BM_HttpClientKeepAliveGet)->UseRealTime();
BENCHMARK(BM_HttpClientNewConnectionGet)->UseRealTime();
BENCH_RATIO("BM_HttpClientKeepAliveGet", "BM_HttpClientNewConnectionGet");

#ifdef TARVO_BENCH_HAVE_CURL
// libcurl treats a return value other than the size it offered as a write error, so the full count
// is returned.
size_t Discard(char*, size_t size, size_t n, void* total) {
  *static_cast<size_t*>(total) += size * n;
  return size * n;
}

void BM_LibcurlReusedHandleGet(benchmark::State& state) {
  // One handle serves all iterations, which lets libcurl keep its connection open between
  // requests.
  CURL* curl = curl_easy_init();
  std::string url = Server().Url();
  size_t total = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &total);
  for (auto _ : state) {
    // Reset for each request, so the check against 1024 sees one reply only.
    total = 0;
    if (curl_easy_perform(curl) != CURLE_OK || total != 1024) state.SkipWithError("curl failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  curl_easy_cleanup(curl);
}
BENCHMARK(BM_LibcurlReusedHandleGet)->UseRealTime();
BENCH_RATIO("BM_HttpClientKeepAliveGet", "BM_LibcurlReusedHandleGet");
#endif

}  // namespace
