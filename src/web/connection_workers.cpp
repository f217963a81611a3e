#include "web/connection_workers.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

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
// Idle slices a transaction beyond "IDLE-CONNECTION-THREADS" waits before
// it ends: a burst of connections that come and go finds its threads
// still there instead of starting and ending one for each connection.
constexpr int kSurplusIdleSlices = 3;

// One idle transaction, on its own thread's stack while it waits: the
// accept loop puts the work into it and wakes that thread alone.
struct IdleWorker {
  std::condition_variable wake;
  ConnectionWork work;
  bool handed = false;
};

// Idle transactions are a stack: a connection goes to the one that ended
// its last connection most recently, whose heap and stack are still in the
// caches, and a burst's surplus threads stay idle long enough to give
// their memory back once instead of all of them taking turns.
struct WorkerPool {
  std::mutex lock;
  std::vector<IdleWorker*> idle;
  uint64_t live = 0;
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
    if (!pool.idle.empty()) {
      IdleWorker* worker = pool.idle.back();
      pool.idle.pop_back();
      worker->work = work;
      worker->handed = true;
      // Under the lock: the waiter's record lives only until it sees the
      // hand-over.
      worker->wake.notify_one();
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
  const uint64_t keep = GetServerSettings().idleConnectionThreads;
  std::unique_lock<std::mutex> guard(pool.lock);
  if (IsStopRequested() || keep == 0) {
    --pool.live;
    return false;
  }
  IdleWorker me;
  pool.idle.push_back(&me);
  int slices = 0;
  while (!me.handed) {
    if (IsStopRequested() || (slices >= kSurplusIdleSlices && pool.idle.size() > keep)) {
      pool.idle.erase(std::find(pool.idle.begin(), pool.idle.end(), &me));
      --pool.live;
      return false;
    }
    me.wake.wait_for(guard, kIdleSlice);
    if (me.handed) break;
    if (++slices == 1) {
      // Idle for a while: the thread's free heap pages go back to the
      // system, so warm threads cost little memory after a busy spell.
      guard.unlock();
      CollectThreadMemory(1);
      guard.lock();
    }
  }
  *work = me.work;
  return true;
}

ConnectionWorkerCounts GetConnectionWorkerCounts() {
  WorkerPool& pool = Pool();
  std::lock_guard<std::mutex> guard(pool.lock);
  return {pool.live, pool.idle.size(), pool.refused};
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
