// CallMethod of a trivial code-library function (it answers 1) through the
// client API: a SOAP 1.1 request over one kept HTTP connection to the real
// web server on 127.0.0.1, against CheckRemoteMethodCall of the same
// function in process. Calls per second of each and the ratio of the time
// per call: what the wire, the transaction and the SOAP envelope cost.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "clientapi/clientapi_install.h"
#include "host/bm_thread.h"
#include "host/disk_service_hooks.h"
#include "net/tcp_listener.h"
#include "ratio_reporter.h"
#include "script/js_global_object.h"
#include "scriptlib/js_code_collection.h"
#include "scriptlib/remote_method_call.h"
#include "scriptlib/scriptlib_registration.h"
#include "util/file_url_scheme.h"
#include "util/global_settings.h"
#include "web/kv_trans.h"
#include "web/web_hooks.h"
#include "web/web_server.h"
#include "web/web_settings.h"

namespace {

// Set by the listening hook and polled by ServerPort, hence atomic. 0 means the listener has not
// reported its port yet.
std::atomic<uint16_t> listening_port{0};

class ListenerThread : public BmThread {
 public:
  void Run() override {
    (void)RunTcpListener(0, 0x7F000001, nullptr, &listenerProc);  // ends at the stop
  }
};

// The server and the library, made once for the process.
uint16_t ServerPort() {
  // The static makes the set-up run once, whichever benchmark comes first, and later calls just
  // return the port. A failed step aborts, since no call could be measured without it.
  static const uint16_t port = [] {
    if (InitScriptEnvironments() != 0) std::abort();
    InstallDiskServiceHooks();
    RegisterScriptLibrary();
    InstallAppHooks();
    (void)RegisterFileUrlScheme();  // 3 when another benchmark registered it
    InstallClientApi();
    char path[] = "/tmp/clientapi_bench_api_XXXXXX.js";
    // The 3 is the length of the ".js" suffix that mkstemps must leave alone. It writes the chosen
    // name into path, which is then the real file name used below.
    const int fd = mkstemps(path, 3);
    // The namespace is the library name that both benchmarks call, and m is the method name, so
    // the three places have to agree.
    const std::string code =
        "\"META:NAMESPACE:benchapi\";\n\"META:ALLOW-CALL-FROM-CLIENT:1\";\n"
        "function m() { return 1; }\n";
    // A short write counts as a failure too, because a cut-off script could not be registered as
    // intended.
    if (fd < 0 || write(fd, code.data(), code.size()) != static_cast<ssize_t>(code.size())) {
      std::abort();
    }
    close(fd);
    if (GlobalApplication()->codeLibraries->RegisterLibrary(FilePathToFileUrl(path)) != 0) {
      std::abort();
    }
    // The file goes before the first call, so the calls rest on what RegisterLibrary has already
    // read.
    unlink(path);
    // The client keeps its connection only when the server allows it.
    if (GlobalSettings.ReadHeaderText("USE-KEEP-ALIVE: 1\n", true, false) != 0) std::abort();
    if (ReadWebSettings() != 0) std::abort();
    GetWebAppHooks().web_directory = [] { return BmStr::FromText("/tmp"); };
    // Answers 0 without looking at the transaction, so this hook adds next to nothing to the time
    // of a call.
    GetWebAppHooks().process_auth = [](KvTrans*) { return 0; };
    GetTcpListenerTestHooks().listening = [](uint16_t bound) { listening_port = bound; };
    // Started after the settings and hooks are in place, so the listener finds them from its first
    // moment. The object is never deleted, because its thread may run until the process ends.
    auto* listener = new ListenerThread();
    if (listener->Start() != 0) std::abort();
    // Waits in 1 ms steps, 10,000 at the most, so about 10 seconds pass before the check below
    // gives up.
    for (int i = 0; i < 10000 && listening_port == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (listening_port == 0) std::abort();
    return listening_port.load();
  }();
  return port;
}

// One kept connection: sends a request and reads its reply by its
// Content-Length.
class KeptConnection {
 public:
  explicit KeptConnection(uint16_t port) {
    // The result needs no check of its own: with a descriptor of -1 connect fails as well, and
    // that aborts.
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(0x7F000001);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    // Turns off Nagle's algorithm, so a small request leaves at once and does not wait for an
    // acknowledgement, which would distort the time per call.
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~KeptConnection() { close(fd_); }

  // The reply's body; empty when the exchange failed.
  std::string Exchange(const std::string& request) {
    // send may take part of the bytes, so the loop goes on from where it stopped. MSG_NOSIGNAL
    // turns a connection closed by the server into an error return, where SIGPIPE would end the
    // process.
    for (size_t sent = 0; sent < request.size();) {
      const ssize_t n = send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return "";
      sent += static_cast<size_t>(n);
    }
    size_t head_end = std::string::npos;
    // The head may arrive in several pieces, so the search for the blank line is repeated over the
    // whole buffer after each one.
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Receive()) return "";
    }
    const size_t at = buffer_.find("Content-Length: ");
    // A match behind the blank line lies in the body and is no header, so it counts as missing.
    // Without a length the end of the reply is unknown and the exchange fails.
    if (at == std::string::npos || at > head_end) return "";
    // 16 is the length of "Content-Length: ", so the number is read from the first digit on.
    const size_t length = std::strtoull(buffer_.c_str() + at + 16, nullptr, 10);
    // The 4 is the blank line's "\r\n\r\n". With the head ending at 120 and a length of 50, the
    // buffer must hold 174 bytes.
    while (buffer_.size() < head_end + 4 + length) {
      if (!Receive()) return "";
    }
    std::string body = buffer_.substr(head_end + 4, length);
    // The 12 characters cover the version and the status code. They are compared before the erase,
    // which removes them.
    const bool ok = buffer_.compare(0, 12, "HTTP/1.1 200") == 0;
    // Takes out exactly one reply, also when its status is not 200, so the next exchange starts at
    // the head of its own reply.
    buffer_.erase(0, head_end + 4 + length);
    return ok ? body : "";
  }

 private:
  bool Receive() {
    char chunk[16384];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    // 0 means that the server closed the connection and a negative value is an error; either way
    // no more bytes come.
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  // Bytes received and not yet consumed; a reply is taken off the front once it is complete.
  std::string buffer_;
};

void BM_CallMethodOverHttp(benchmark::State& state) {
  // Set-up and connecting happen before the loop, so the time per call holds neither.
  KeptConnection connection(ServerPort());
  const std::string body =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
      "<CallMethod xmlns=\"urn:bench\"><LibName>benchapi</LibName><MethodName>m</MethodName>"
      "<ArgData/></CallMethod></s:Body></s:Envelope>";
  // Built once, with the length taken from the body itself, so each pass sends the same bytes.
  const std::string request =
      "POST /api/qarso/CallMethod HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Connection: keep-alive\r\nAuthorization: Basic YmVuY2g6YmVuY2g=\r\n"
      "Content-Type: text/xml; charset=utf-8\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  for (auto _ : state) {
    const std::string reply = connection.Exchange(request);
    // A failed exchange gives an empty reply, which lacks the tag too, so this one test covers
    // both. SkipWithError does not leave the loop by itself, hence the break.
    if (reply.find("<ResultData>") == std::string::npos) {
      state.SkipWithError("the call failed");
      break;
    }
    benchmark::DoNotOptimize(reply.data());
  }
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// The work is done largely in the server's threads while this one waits, so CPU time of this
// thread would miss it; wall time counts it.
BENCHMARK(BM_CallMethodOverHttp)->UseRealTime();

void BM_CheckRemoteMethodCallInProcess(benchmark::State& state) {
  (void)ServerPort();
  const BmStr library = BmStr::FromText("benchapi");
  const BmStr name = BmStr::FromText("m");
  VariantArray args;
  for (auto _ : state) {
    BmVariant result;
    // The same library and method as in the request, called with no arguments, so what differs is
    // the way to the function.
    if (CheckRemoteMethodCall(library, name, true, args, nullptr, nullptr, &result) != 0) {
      std::abort();
    }
    benchmark::DoNotOptimize(result.integer);
  }
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall time here as well, so that the ratio compares the same clock.
BENCHMARK(BM_CheckRemoteMethodCallInProcess)->UseRealTime();
BENCH_RATIO("BM_CallMethodOverHttp", "BM_CheckRemoteMethodCallInProcess");

}  // namespace
