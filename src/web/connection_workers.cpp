#include "web/connection_workers.h"

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>

#include "base/bm_alloc.h"
#include "base/runtime_hooks.h"
#include "host/bm_thread.h"
#include "net/bm_tcp_conn.h"
#include "platform/tick_clock.h"
#include "web/internal/web_log.h"
#include "web/kv_trans.h"
#include "web/web_settings.h"

namespace {

constexpr auto kIdleSlice = std::chrono::milliseconds(500);
constexpr uint64_t kRefusalLogIntervalMs = 10000;

struct WorkerPool {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<ConnectionWork> queue;  // never longer than idle
  uint64_t live = 0;
  uint64_t idle = 0;
  uint64_t refused = 0;
  uint64_t lastRefusalLog = 0;
};

WorkerPool& Pool() {
  static WorkerPool* pool = new WorkerPool;  // idle threads may outlive static destruction
  return *pool;
}

int StartWorker(const ConnectionWork& work) {
  auto* trans = new (std::nothrow) KvTrans;
  if (trans == nullptr) return 5;
  trans->poolWorker = true;
  trans->remoteAddress = work.peerAddress;
  trans->tcpConn = work.connection;
  trans->isHttps = work.https;
  trans->tlsContext = work.tlsContext;
  if (int status = trans->Start()) {
    trans->tcpConn = nullptr;  // the loop closes the connection
    trans->Release();
    return status;
  }
  trans->Release();  // the running thread holds its own reference
  return 0;
}

void LogRefusal(uint64_t live) {
  WorkerPool& pool = Pool();
  const uint64_t now = platform::GetTickCount64();
  uint64_t refused = 0;
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    if (pool.lastRefusalLog != 0 && now - pool.lastRefusalLog < kRefusalLogIntervalMs) return;
    pool.lastRefusalLog = now;
    refused = pool.refused;
  }
  std::string line = "Too many concurrent connections: " + std::to_string(live) +
                     " - refusing (" + std::to_string(refused) + " so far)";
  WriteLogLine(web_internal::kMainLog, line.c_str(), 255);
}

}  // namespace

int HandConnectionToWorker(const ConnectionWork& work) {
  WorkerPool& pool = Pool();
  uint64_t live = 0;
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    if (pool.queue.size() < pool.idle) {
      pool.queue.push_back(work);
      pool.ready.notify_one();
      return 0;
    }
    if (pool.live >= GetServerSettings().maxConnectionThreads) {
      ++pool.refused;
      live = pool.live;
    } else {
      ++pool.live;  // counted before it runs, so the cap holds under a burst
    }
  }
  if (live != 0) {
    LogRefusal(live);
    return kConnectionCapReached;
  }
  int status = StartWorker(work);
  if (status != 0) {
    std::lock_guard<std::mutex> guard(pool.lock);
    --pool.live;
  }
  return status;
}

bool AwaitNextConnection(ConnectionWork* work) {
  WorkerPool& pool = Pool();
  std::unique_lock<std::mutex> guard(pool.lock);
  if (IsStopRequested() || pool.idle >= GetServerSettings().idleConnectionThreads) {
    --pool.live;
    return false;
  }
  ++pool.idle;
  bool collected = false;
  while (pool.queue.empty()) {
    if (IsStopRequested()) {
      --pool.idle;
      --pool.live;
      return false;
    }
    pool.ready.wait_for(guard, kIdleSlice);
    if (!collected && pool.queue.empty()) {
      // Idle for a while: the thread's free heap pages go back to the
      // system, so warm threads cost little memory after a busy spell.
      guard.unlock();
      CollectThreadMemory(1);
      guard.lock();
      collected = true;
    }
  }
  *work = pool.queue.front();
  pool.queue.pop_front();
  --pool.idle;
  return true;
}

ConnectionWorkerCounts GetConnectionWorkerCounts() {
  WorkerPool& pool = Pool();
  std::lock_guard<std::mutex> guard(pool.lock);
  return {pool.live, pool.idle, pool.refused};
}

void RefuseConnection(BmTcpConn* connection, bool https) {
  if (!https) {
    static constexpr char kBody[] =
        "<html><head><title>503 Service Unavailable</title></head><body>"
        "<h1>Service Unavailable</h1><p>The server is serving as many connections as it "
        "can; try again later.</p></body></html>";
    const std::string answer =
        "HTTP/1.1 503 Service Unavailable\r\nServer: QARSO\r\nConnection: close\r\n"
        "Retry-After: 1\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
        std::to_string(sizeof kBody - 1) + "\r\n\r\n" + kBody;
    const int socket = connection->socket();
    // Never blocks the accept loop: what the socket cannot take now is lost.
    (void)send(socket, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)shutdown(socket, SHUT_WR);
    // What the client sent already is read away, so that the close does
    // not reset the connection before the answer is read.
    char drain[4096];
    while (recv(socket, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
  }
  (void)connection->Close();  // refused anyway; a failed close changes nothing
}
