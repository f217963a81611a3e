// A web server on 127.0.0.1 inside the test process: the real accept loop
// and transactions over a temporary web folder, with handlers of the
// fixed-path table standing in for what later folders serve. Peers are
// python3 raw sockets, curl and openssl.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "base/raise_error.h"
#include "host/disk_service_hooks.h"
#include "net/net_test_peer.h"
#include "net/tcp_listener.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"
#include "util/file_url_scheme.h"
#include "util/global_settings.h"
#include "web/connection_workers.h"
#include "web/kv_trans.h"
#include "web/web_hooks.h"
#include "web/web_server.h"
#include "web/web_settings.h"

namespace webtest {

using nettest::kPython;

inline std::atomic<uint16_t> listening_port{0};
inline std::string web_dir;

// settings: header lines as in Tarvo.ini.
// listen_timeouts: the listening socket passes the product's time-outs to
// each accepted socket; false leaves them to each transaction to set.
class WebTestServer {
 public:
  explicit WebTestServer(const std::string& settings = "", bool listen_timeouts = true) {
    static bool once = [] {
      InstallDiskServiceHooks();
      (void)RegisterFileUrlScheme();  // 3 when it is registered already
      return true;
    }();
    (void)once;
    EXPECT_EQ(GlobalSettings.ReadHeaderText(settings, true, false), 0);
    EXPECT_EQ(ReadWebSettings(), 0);
    ServerSettings& server = GetServerSettings();
    server = ServerSettings();
    for (uint64_t i = 0; i < GlobalSettings.pairs.count; ++i) {
      const NameValuePair* pair = GlobalSettings.pairs[i];
      if (strcmp(pair->name.Text(), "LOG-REQUEST") == 0) {
        server.requestLogPatterns.emplace_back(pair->value.Text());
      }
    }
    web_dir = dir_.path().string();
    GetWebAppHooks() = WebAppHooks();
    GetWebAppHooks().web_directory = [] { return BmStr::FromText(web_dir.c_str()); };
    listening_port = 0;
    GetTcpListenerTestHooks().listening = [](uint16_t port) { listening_port = port; };
    const ListenSocketTimeouts timeouts =
        listen_timeouts ? WebListenSocketTimeouts() : ListenSocketTimeouts();
    thread_ = new nettest::FnThread([timeouts] {
      // Ends at stop.
      (void)RunTcpListener(0, nettest::kLoopback, nullptr, &listenerProc, nullptr, timeouts);
    });
    EXPECT_EQ(thread_->Start(), 0);
    EXPECT_TRUE(nettest::WaitFor([] { return listening_port != 0; }));
    port_ = listening_port;
  }
  ~WebTestServer() {
    thread_->RequestStop();
    EXPECT_TRUE(nettest::WaitFinished(thread_));
    thread_->Release();
    // Transactions still finishing their connection end by themselves; the
    // pool's warm threads stay and wait for the next server's connections,
    // so only threads that still serve or hold a connection are awaited.
    nettest::WaitFor([] {
      const ConnectionWorkerCounts counts = GetConnectionWorkerCounts();
      return counts.parked == 0 && static_cast<uint64_t>(CountTransactions()) <= counts.idle;
    }, 5);
    GetTcpListenerTestHooks() = TcpListenerTestHooks();
    GetWebAppHooks() = WebAppHooks();
    GlobalSettings.Clear();
    (void)ReadWebSettings();
    GetServerSettings() = ServerSettings();
    KvTrans::tickCount = saved_ticks_;
  }

  static int CountTransactions() {
    std::lock_guard<std::recursive_mutex> guard(ThreadListLock());
    int n = 0;
    for (uint64_t i = 0; i < ThreadList().count; ++i) {
      if (strcmp(ThreadList()[i]->GetClassName().Text(), "KvTrans") == 0) ++n;
    }
    return n;
  }

  uint16_t port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  const TempDir& dir() const { return dir_; }

  // Sends the bytes on one connection and returns what came back until the
  // server closed or nothing more came for idle_ms. The first answer is
  // awaited up to kWaitSeconds: a busy machine may take long to give it.
  std::string Raw(const std::string& bytes, int idle_ms = 3000) const {
    TempDir scratch;
    std::string file = scratch.WriteFile("req", bytes);
    std::string script =
        "import socket,sys\n"
        "s=socket.create_connection(('127.0.0.1'," +
        std::to_string(port_) +
        "))\n"
        "s.sendall(open(sys.argv[1],'rb').read())\n"
        "s.settimeout(" +
        std::to_string(nettest::kWaitSeconds) +
        ")\n"
        "out=b''\n"
        "try:\n"
        "  while True:\n"
        "    d=s.recv(65536)\n"
        "    if not d: out+=b'<closed>'; break\n"
        "    out+=d\n"
        "    s.settimeout(" +
        std::to_string(idle_ms / 1000.0) +
        ")\n"
        "except socket.timeout:\n"
        "  out+=b'<open>'\n"
        "except ConnectionResetError:\n"
        "  out+=b'<reset>'\n"
        "sys.stdout.buffer.write(out)\n";
    std::string py = scratch.WriteFile("peer.py", script);
    return RunCommand(std::string(kPython) + " " + ShellQuote(py) + " " + ShellQuote(file));
  }
  // curl with the given options; -s always.
  std::string Curl(const std::string& options) const { return RunCommand("curl -s " + options); }

 private:
  TempDir dir_;
  nettest::FnThread* thread_ = nullptr;
  uint16_t port_ = 0;
  uint64_t (*saved_ticks_)() = KvTrans::tickCount;
};

// The value of a header in a raw response ("" when absent).
inline std::string HeaderOf(const std::string& response, const std::string& name) {
  std::string key = "\r\n" + name + ": ";
  size_t at = response.find(key);
  if (at == std::string::npos) return "";
  size_t start = at + key.size();
  return response.substr(start, response.find("\r\n", start) - start);
}
// The body after the first empty line.
inline std::string BodyOf(const std::string& response) {
  size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? "" : response.substr(at + 4);
}
inline int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace webtest
