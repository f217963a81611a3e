#include "web/connection_workers.h"

#include <linux/futex.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
// Idle slices a transaction waits before it may end: one beyond
// "IDLE-CONNECTION-THREADS" waiting ones, two beyond kQuietIdleThreads.
// Connections that keep coming find their threads still there; once they
// stop, the pool shrinks to a few warm threads within a second or so, and
// with it the stacks and heap pages that each waiting thread holds (a
// waiting thread costs a tenth of a megabyte, so 64 of them kept after a
// burst were a third of the server's resident memory).
constexpr int kSurplusIdleSlices = 1;
constexpr int kQuietIdleSlices = 2;
constexpr uint64_t kQuietIdleThreads = 8;

// The waiting place of one idle transaction. Records are never freed (an
// ending thread leaves its record to the next one), so the accept loop may
// wake a waiter after letting go of the lock: the woken thread then does
// not run only to block on the lock the accept loop still holds, and a late
// wake-up is at worst a spurious one for whoever waits there next.
//
// The waiter sleeps on its own state word, not on a condition variable: a
// hand-over is then one store and, only when the waiter really sleeps, one
// wake-up call; the woken thread takes its work without touching the lock
// (a condition variable's waiter takes the lock again, and meets the accept
// loop or the other waiters there).
enum : uint32_t {
  kWorkerAwake = 0,     // waiting, not asleep yet: a hand-over needs no wake-up
  kWorkerSleeping = 1,  // asleep on the word
  kWorkerHanded = 2,    // the work is there
};

struct IdleWorker {
  std::atomic<uint32_t> state{kWorkerAwake};
  ConnectionWork work;  // written under the pool's lock before the state says so
};

// Sleeps while *word holds value, at most timeout; any wake-up, time-out or
// interruption returns, the caller looks at the word again.
void SleepOnWord(std::atomic<uint32_t>* word, uint32_t value, std::chrono::nanoseconds timeout) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  timespec wait{static_cast<time_t>(seconds.count()),
                static_cast<long>((timeout - seconds).count())};
  (void)syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, value, &wait,
                nullptr, 0);
}

void WakeWord(std::atomic<uint32_t>* word) {
  (void)syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr,
                nullptr, 0);
}

thread_local IdleWorker* tIdleRecord = nullptr;

// Idle transactions are a stack: a connection goes to the one that ended
// its last connection most recently, whose heap and stack are still in the
// caches, and a burst's surplus threads stay idle long enough to give
// their memory back once instead of all of them taking turns.
struct WorkerPool {
  std::mutex lock;
  std::vector<IdleWorker*> idle;
  std::vector<IdleWorker*> spareRecords;  // not taken by a live thread
  uint64_t records = 0;                   // made so far: at least live
  uint64_t live = 0;
  uint64_t refused = 0;
  uint64_t lastRefusalLog = 0;
};

WorkerPool& Pool() {
  static WorkerPool* pool = new WorkerPool;  // idle threads may outlive static destruction
  return *pool;
}

// Room for one more live transaction, made on the accept loop's thread
// under the pool's lock: a waiting record for it and space in both lists,
// so that a transaction never allocates in the pool. A block that a
// transaction's thread allocates and that outlives the thread keeps that
// thread's whole heap segment resident (its bookkeeping alone is tens of
// kilobytes), so long-lived pool memory comes from the long-lived thread.
bool MakeRoomForWorker(WorkerPool* pool) {
  try {
    pool->idle.reserve(pool->live + 1);
    pool->spareRecords.reserve(pool->live + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (pool->records > pool->live) return true;  // a spare record is there
  auto* record = new (std::nothrow) IdleWorker;
  if (record == nullptr) return false;
  pool->spareRecords.push_back(record);
  ++pool->records;
  return true;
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
  IdleWorker* worker = nullptr;
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    if (!pool.idle.empty()) {
      worker = pool.idle.back();
      pool.idle.pop_back();
      worker->work = work;
    } else if (pool.live >= GetServerSettings().maxConnectionThreads) {
      ++pool.refused;
      live = pool.live;
    } else if (!MakeRoomForWorker(&pool)) {
      return 5;
    } else {
      ++pool.live;  // counted before it runs, so the cap holds under a burst
    }
  }
  if (worker != nullptr) {
    // Taken off the idle stack, the worker is this call's alone: it ends
    // only while it is still there (AwaitNextConnection).
    if (worker->state.exchange(kWorkerHanded, std::memory_order_acq_rel) == kWorkerSleeping) {
      WakeWord(&worker->state);
    }
    return 0;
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
    if (tIdleRecord != nullptr) pool.spareRecords.push_back(tIdleRecord);
    tIdleRecord = nullptr;
    --pool.live;
    return false;
  }
  if (tIdleRecord == nullptr) {
    // There is one for every live transaction (MakeRoomForWorker).
    tIdleRecord = pool.spareRecords.back();
    pool.spareRecords.pop_back();
  }
  IdleWorker& me = *tIdleRecord;
  me.state.store(kWorkerAwake, std::memory_order_relaxed);
  pool.idle.push_back(&me);
  guard.unlock();
  const uint64_t quiet = std::min(keep, kQuietIdleThreads);
  int slices = 0;
  auto slice_end = std::chrono::steady_clock::now() + kIdleSlice;
  for (;;) {
    uint32_t state = me.state.load(std::memory_order_acquire);
    if (state == kWorkerHanded) break;
    if (state == kWorkerAwake &&
        !me.state.compare_exchange_strong(state, kWorkerSleeping, std::memory_order_acq_rel)) {
      break;  // handed meanwhile
    }
    const auto left = slice_end - std::chrono::steady_clock::now();
    if (left > std::chrono::nanoseconds::zero()) {
      SleepOnWord(&me.state, kWorkerSleeping, left);
      continue;
    }
    // A slice over: end the thread, or give memory back, under the lock
    // that a hand-over takes the worker off the idle stack with.
    guard.lock();
    if (std::find(pool.idle.begin(), pool.idle.end(), &me) == pool.idle.end()) {
      // Taken off the idle stack: a hand-over is under way, and it sets the
      // state right after letting go of the lock. Wait for it; leaving now
      // would drop its connection.
      guard.unlock();
      slice_end = std::chrono::steady_clock::now() + kIdleSlice;
      continue;
    }
    ++slices;
    const uint64_t waiting = pool.idle.size();
    if (IsStopRequested() || (slices >= kSurplusIdleSlices && waiting > keep) ||
        (slices >= kQuietIdleSlices && waiting > quiet)) {
      pool.idle.erase(std::find(pool.idle.begin(), pool.idle.end(), &me));
      pool.spareRecords.push_back(&me);
      tIdleRecord = nullptr;
      --pool.live;
      return false;
    }
    guard.unlock();
    if (slices == 1) {
      // Idle for a while: the thread's free heap pages go back to the
      // system, so warm threads cost little memory after a busy spell.
      CollectThreadMemory(1);
    }
    slice_end = std::chrono::steady_clock::now() + kIdleSlice;
  }
  // The hand-over wrote the work under the lock before it set the state.
  *work = me.work;
  me.work = ConnectionWork{};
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
