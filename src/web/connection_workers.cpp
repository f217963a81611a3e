#include "web/connection_workers.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "base/bm_alloc.h"
#include "base/runtime_hooks.h"
#include "host/bm_thread.h"
#include "net/bm_tcp_conn.h"
#include "net/tcp_listener.h"
#include "platform/tick_clock.h"
#include "web/head_gathering.h"
#include "web/internal/connection_pool.h"
#include "web/internal/web_log.h"
#include "web/kv_trans.h"
#include "web/web_settings.h"

using namespace connection_pool;

namespace {

// How often the waiting connections are looked over for their deadlines.
constexpr uint64_t kSweepIntervalMs = 250;
constexpr uint64_t kRefusalLogIntervalMs = 10000;
// Connections closed per pass of the lock: they are closed outside it.
constexpr size_t kCloseBatch = 16;
// An event carries the record's address and the low bits of its
// generation above it (user-space addresses fit in 48 bits).
constexpr int kGenerationShift = 48;
constexpr uint64_t kAddressMask = (uint64_t{1} << kGenerationShift) - 1;

WorkerPool& Pool() {
  static WorkerPool* pool = new WorkerPool;  // idle threads may outlive static destruction
  return *pool;
}

uint64_t MaxThreads() { return Pool().maxThreads.load(std::memory_order_relaxed); }

// "MAX-CONNECTIONS", else as many as there may be threads.
uint64_t MaxOpenConnections() {
  const ServerSettings& settings = GetServerSettings();
  return settings.maxConnections != 0 ? settings.maxConnections : settings.maxConnectionThreads;
}

thread_local uint32_t tSet = 0;  // the set this thread served last
thread_local bool tWaitedBefore = false;
// Where a thread that accepts a connection itself takes it when its first
// bytes are there already (null again once taken); null on other threads.
thread_local ConnectionWork* tTakeNow = nullptr;

// A record for a new connection, made on the accept loop's thread: a block
// that a transaction's thread allocates and that outlives the thread keeps
// that thread's whole heap segment resident (its bookkeeping alone is tens
// of kilobytes), so long-lived pool memory comes from the long-lived thread.
// Counts one connection more of the address unless it has its cap; under
// the pool's lock. A cap of 0 counts nothing.
bool CountAddress(WorkerPool* pool, uint32_t address, uint64_t cap, bool* counted) {
  *counted = false;
  if (cap == 0) return true;
  try {
    uint64_t& open = pool->perAddress[address];
    if (open >= cap) return false;
    ++open;
  } catch (const std::bad_alloc&) {
    return false;
  }
  *counted = true;
  return true;
}

// Under the pool's lock.
void UncountAddress(WorkerPool* pool, uint32_t address) {
  auto place = pool->perAddress.find(address);
  if (place == pool->perAddress.end()) return;
  if (--place->second == 0) pool->perAddress.erase(place);
}

// Null with *over set when the address has its cap of connections.
ConnectionRecord* TakeFreeRecord(WorkerPool* pool, uint32_t address, bool* over) {
  *over = false;
  std::lock_guard<std::mutex> guard(pool->lock);
  if (pool->setCount.load(std::memory_order_relaxed) == 0) {
    const uint32_t count = std::clamp<uint32_t>(std::thread::hardware_concurrency() / 2, 1, kMaxSets);
    for (uint32_t i = 0; i < count; ++i) {
      if (pool->sets[i].epoll < 0) pool->sets[i].epoll = epoll_create1(EPOLL_CLOEXEC);
      if (pool->sets[i].epoll < 0) return nullptr;
    }
    pool->setCount.store(count, std::memory_order_release);
  }
  bool counted = false;
  if (!CountAddress(pool, address, GetServerSettings().maxConnectionsPerAddress, &counted)) {
    *over = true;
    return nullptr;
  }
  ConnectionRecord* record = nullptr;
  if (!pool->freeRecords.empty()) {
    record = pool->freeRecords.back();
    pool->freeRecords.pop_back();
  } else {
    try {
      pool->records.reserve(pool->records.size() + 1);
      pool->freeRecords.reserve(pool->records.size() + 1);  // room for its return
      record = new ConnectionRecord;
    } catch (const std::bad_alloc&) {
      record = nullptr;
    }
    if (record != nullptr) {
      record->set = static_cast<uint32_t>(pool->records.size() % pool->setCount.load());
      pool->records.push_back(record);
    }
  }
  if (record == nullptr) {
    if (counted) UncountAddress(pool, address);
    return nullptr;
  }
  record->addressCounted = counted;
  record->address = address;
  return record;
}

void ReturnRecord(WorkerPool* pool, ConnectionRecord* record) {
  const uint32_t address = record->address;
  const bool counted = std::exchange(record->addressCounted, false);
  record->work = ConnectionWork{};
  record->watched = false;
  std::lock_guard<std::mutex> guard(pool->lock);
  if (counted) UncountAddress(pool, address);
  pool->freeRecords.push_back(record);  // room was reserved with the record
}

// Puts the work in the set, armed for its next bytes. Everything of the
// record is written before its state says it waits: from then on another
// thread may take it, serve it and even end it.
bool Park(WorkerPool* pool, const ConnectionWork& work) {
  ConnectionRecord* record = work.record;
  if (record == nullptr || work.connection == nullptr) return false;
  WaitSet& set = pool->sets[record->set];  // made before the record
  const uint64_t state = (((record->state.load(std::memory_order_relaxed) >> 1) + 1) << 1) | 1;
  const bool watched = record->watched;
  record->work = work;
  record->watched = watched || work.sendAt == 0;
  record->deadline.store(work.deadline, std::memory_order_relaxed);
  set.parked.fetch_add(1, std::memory_order_seq_cst);
  record->state.store(state, std::memory_order_release);
  // An answer that waits is sent by the sweep before anything is read.
  if (work.sendAt != 0) return true;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  event.data.u64 = reinterpret_cast<uintptr_t>(record) | ((state >> 1) << kGenerationShift);
  const int socket = work.connection->socket();
  if (epoll_ctl(set.epoll, watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, socket, &event) == 0) {
    return true;
  }
  // Not armed: only the stop's sweep can have taken it meanwhile, and
  // then the connection is that sweep's to close.
  uint64_t expected = state;
  if (!record->state.compare_exchange_strong(expected, state & ~uint64_t{1},
                                             std::memory_order_acq_rel)) {
    return true;
  }
  record->watched = watched;
  set.parked.fetch_sub(1, std::memory_order_relaxed);
  return false;
}

// The record's work when it still waits in the state seen: from then on
// no event and no sweep reaches it.
bool TakeRecord(WorkerPool* pool, ConnectionRecord* record, uint64_t state, ConnectionWork* work) {
  if ((state & 1) == 0 ||
      !record->state.compare_exchange_strong(state, state & ~uint64_t{1},
                                             std::memory_order_acq_rel)) {
    return false;
  }
  *work = record->work;
  pool->sets[record->set].parked.fetch_sub(1, std::memory_order_seq_cst);
  return true;
}

// The work an event names, unless the event is stale.
bool TakeEvent(WorkerPool* pool, uint64_t data, ConnectionWork* work) {
  auto* record = reinterpret_cast<ConnectionRecord*>(data & kAddressMask);
  const uint64_t state = record->state.load(std::memory_order_acquire);
  const uint64_t generation_bits = ~uint64_t{0} >> kGenerationShift;
  if (((state >> 1) & generation_bits) != data >> kGenerationShift) return false;
  return TakeRecord(pool, record, state, work);
}

// Waiting connections taken out of the set to be closed.
struct ClosingBatch {
  ConnectionWork works[kCloseBatch];
  size_t count = 0;
};

// Up to a batch of waiting connections past their deadline (all of them
// when everything goes). True when more are left for another pass.
bool TakeForClosing(WorkerPool* pool, uint64_t now, bool everything, ClosingBatch* batch) {
  std::lock_guard<std::mutex> guard(pool->lock);
  for (ConnectionRecord* record : pool->records) {
    const uint64_t state = record->state.load(std::memory_order_acquire);
    if ((state & 1) == 0) continue;
    if (!everything && record->deadline.load(std::memory_order_relaxed) > now) continue;
    if (batch->count == kCloseBatch) return true;
    if (TakeRecord(pool, record, state, &batch->works[batch->count])) ++batch->count;
  }
  return false;
}

// Sends the answer a connection held for its pause: true when the
// connection then waits for its next request.
bool SendHeldAnswer(WorkerPool* pool, ConnectionWork* work) {
  const bool sent = work->connection->SendHeldOutputNow() == 0;
  if (!sent || work->closeAfterSend || IsStopRequested()) return false;
  const uint64_t now = platform::GetTickCount64();
  work->sendAt = 0;
  work->headerDeadline = now + GetServerSettings().requestHeaderTimeoutMs;
  work->deadline = std::min(work->headerDeadline, now + work->readTimeoutMs);
  return Park(pool, *work);
}

// Ends waiting connections without an answer, as a read time-out did
// (one with half a head is told 408); one whose held answer is due gets
// it, and waits on when it is kept alive.
void CloseWaiting(WorkerPool* pool, ClosingBatch* batch) {
  for (size_t i = 0; i < batch->count; ++i) {
    ConnectionWork& work = batch->works[i];
    if (work.sendAt != 0 && SendHeldAnswer(pool, &work)) continue;
    // A failed close changes nothing: the peer sees the end either way.
    if (work.handshaking) {
      work.session->Release();
      (void)work.connection->Close();
    } else {
      // Half a head past its deadline is told so, as its reader did.
      if (work.headHeld != 0 && work.connection != nullptr) TellHeadLate(work.connection->socket());
      if (work.session != nullptr) {
        (void)work.session->Close();
      } else if (work.connection != nullptr) {
        (void)work.connection->Close();
      }
    }
    ReturnRecord(pool, work.record);
    pool->connections.fetch_sub(1, std::memory_order_relaxed);
  }
  batch->count = 0;
}

// Closes every waiting connection: the server stops.
void CloseAllWaiting(WorkerPool* pool) {
  for (bool more = true; more;) {
    ClosingBatch batch;
    more = TakeForClosing(pool, 0, true, &batch);
    CloseWaiting(pool, &batch);
  }
}

// A follower record for every counted thread, made by the thread that
// starts threads (the accept loop or the watchdog, both long-lived): a
// block that a transaction's thread allocates and that outlives the thread
// keeps that thread's whole heap segment resident. Room in every list
// comes first, so that a record, once made, needs no allocation anywhere.
bool MakeFollowerRecord(WorkerPool* pool) {
  std::lock_guard<std::mutex> guard(pool->lock);
  const auto live = static_cast<size_t>(std::max<int64_t>(pool->live.load(), 0));
  if (pool->allFollowers.size() >= live) return true;
  try {
    pool->allFollowers.reserve(pool->allFollowers.size() + 1);
    pool->spareFollowers.reserve(pool->allFollowers.size() + 1);
    pool->followers.reserve(pool->allFollowers.size() + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  auto* follower = new (std::nothrow) Follower;
  if (follower == nullptr) return false;
  pool->allFollowers.push_back(follower);
  pool->spareFollowers.push_back(follower);
  return true;
}

// Accepts the new connection that an event of a shared listening socket
// announced. True with it in *work when its first bytes are there
// already: the thread that was woken anyway serves it, without waking
// another for those bytes. Otherwise it waits in its set as ever.
bool AcceptFromSet(WaitSet* set, uint64_t event_data, ConnectionWork* work) {
  tTakeNow = work;
  (void)AcceptShared(set->epoll, event_data, &set->listens);
  const bool taken = tTakeNow == nullptr;
  tTakeNow = nullptr;
  return taken;
}

// The work an event of the set brings: a waiting connection's next bytes,
// or a new connection from a listening socket.
bool TakeSetEvent(WorkerPool* pool, WaitSet* set, uint64_t event_data, ConnectionWork* work) {
  if (IsSharedListenEvent(event_data)) return AcceptFromSet(set, event_data, work);
  if (!TakeEvent(pool, event_data, work)) return false;
  if (GatherHead(work)) return true;
  // Half a head: back to the set, without a thread. A set that cannot
  // take it back leaves it to this thread after all.
  return !Park(pool, *work);
}

enum class Waited { kWork, kLost, kEnd };

// Waits on a set the caller leads, in slices so that a stop request ends
// it: kWork with a connection to serve (the set is left without a leader,
// its server busy since now), kLost when another thread took the set over
// after a stale event, kEnd when the server stops.
Waited Lead(WorkerPool* pool, uint32_t index, ConnectionWork* work) {
  WaitSet& set = pool->sets[index];
  set.busySince.store(0, std::memory_order_relaxed);
  // Thread ends seen when memory was last given back; none yet.
  uint64_t gave_back_at = UINT64_MAX;
  // The set takes new connections from the shared listening sockets too.
  SyncSharedListenSockets(set.epoll, &set.listens);
  for (;;) {
    epoll_event event{};
    const int ready = epoll_wait(set.epoll, &event, 1, static_cast<int>(kIdleSliceMs));
    if (IsStopRequested()) {
      set.led.store(0, std::memory_order_seq_cst);
      return Waited::kEnd;
    }
    if (ready == 1) {
      set.busySince.store(platform::GetTickCount64(), std::memory_order_relaxed);
      set.led.store(0, std::memory_order_seq_cst);
      if (TakeSetEvent(pool, &set, event.data.u64, work)) return Waited::kWork;
      if (!ClaimLead(&set)) return Waited::kLost;
      set.busySince.store(0, std::memory_order_relaxed);
    } else if (ready == 0 && gave_back_at != pool->threadEnds.load(std::memory_order_relaxed)) {
      // Idle for a while: the thread's free heap pages go back to the
      // system, so warm threads cost little memory after a busy spell.
      // Threads that end after a burst leave their heaps' segments to the
      // others, and what was freed in them goes back only when a living
      // thread collects: so again on every idle slice in which more
      // threads ended.
      gave_back_at = pool->threadEnds.load(std::memory_order_relaxed);
      CollectThreadMemory(1);
    }
    if (ready == 0) SyncSharedListenSockets(set.epoll, &set.listens);
  }
}

// cause: why, as the log tells it; one line per interval at most.
void LogRefusal(WorkerPool* pool, const std::string& cause) {
  const uint64_t now = platform::GetTickCount64();
  uint64_t last = pool->lastRefusalLog.load(std::memory_order_relaxed);
  if (last != 0 && now - last < kRefusalLogIntervalMs) return;
  if (!pool->lastRefusalLog.compare_exchange_strong(last, now, std::memory_order_relaxed)) return;
  std::string line =
      cause + " - refusing (" + std::to_string(pool->refused.load()) + " so far)";
  WriteLogLine(web_internal::kMainLog, line.c_str(), 255);
}

}  // namespace

namespace connection_pool {

void SweepWhenDue(WorkerPool* pool, uint64_t now) {
  uint64_t due = pool->nextSweep.load(std::memory_order_relaxed);
  if (now < due ||
      !pool->nextSweep.compare_exchange_strong(due, now + kSweepIntervalMs,
                                               std::memory_order_relaxed)) {
    return;
  }
  ClosingBatch batch;
  if (TakeForClosing(pool, now, false, &batch)) pool->nextSweep.store(now, std::memory_order_relaxed);
  CloseWaiting(pool, &batch);
}

bool CountThread(WorkerPool* pool) {
  int64_t live = pool->live.load(std::memory_order_relaxed);
  do {
    if (static_cast<uint64_t>(live) >= MaxThreads()) return false;
  } while (!pool->live.compare_exchange_weak(live, live + 1, std::memory_order_relaxed));
  return true;
}

int StartWorker(const ConnectionWork& work) {
  if (!MakeFollowerRecord(&Pool())) return 5;
  auto* trans = new (std::nothrow) KvTrans;
  if (trans == nullptr) return 5;
  trans->poolWorker = true;
  trans->remoteAddress = work.peerAddress;
  trans->tcpConn = work.connection;
  trans->connRecord = work.record;
  trans->isHttps = work.https;
  trans->tlsContext = work.tlsContext;
  if (int status = trans->Start()) {
    trans->tcpConn = nullptr;  // the caller closes the connection
    trans->Release();
    return status;
  }
  trans->Release();  // the running thread holds its own reference
  return 0;
}

}  // namespace connection_pool

int HandConnectionToWorker(const ConnectionWork& work, uint64_t first_wait_ms) {
  WorkerPool& pool = Pool();
  pool.maxThreads.store(GetServerSettings().maxConnectionThreads, std::memory_order_relaxed);
  // Counted before it is served, so the cap holds under a burst.
  const int64_t open = pool.connections.fetch_add(1, std::memory_order_relaxed);
  if (static_cast<uint64_t>(open) >= MaxOpenConnections()) {
    pool.connections.fetch_sub(1, std::memory_order_relaxed);
    pool.refused.fetch_add(1, std::memory_order_relaxed);
    LogRefusal(&pool, "Too many concurrent connections: " + std::to_string(open));
    return kConnectionCapReached;
  }
  ConnectionWork queued = work;
  bool over = false;
  queued.record = TakeFreeRecord(&pool, work.peerAddress, &over);
  if (queued.record == nullptr) {
    pool.connections.fetch_sub(1, std::memory_order_relaxed);
    if (!over) return 5;
    pool.refused.fetch_add(1, std::memory_order_relaxed);
    LogRefusal(&pool, "Too many connections from one address (" + web_internal::FormatAddress(work.peerAddress) +
                          ")");
    return kConnectionCapReached;
  }
  // A waiting thread takes it once its first bytes come (a plain one once
  // its head is whole).
  queued.deadline = platform::GetTickCount64() + first_wait_ms;
  if (tTakeNow != nullptr && ReadyToServe(&queued)) {
    *std::exchange(tTakeNow, nullptr) = queued;
    StartWatchdog(&pool);
    return 0;
  }
  if (Park(&pool, queued)) {
    StartWatchdog(&pool);
    // A set with nobody to see it gets a leader now rather than at the
    // watchdog's next tick.
    const WaitSet& set = pool.sets[queued.record->set];
    if (set.led.load(std::memory_order_seq_cst) == 0 &&
        set.busySince.load(std::memory_order_relaxed) == 0) {
      Promote(&pool, queued.record->set);
    }
    return 0;
  }
  // The set cannot take it: a thread of its own serves it.
  int status = CountThread(&pool) ? StartWorker(queued) : kConnectionCapReached;
  if (status != 0) {
    if (status != kConnectionCapReached) pool.live.fetch_sub(1, std::memory_order_relaxed);
    ReturnRecord(&pool, queued.record);
    pool.connections.fetch_sub(1, std::memory_order_relaxed);
  }
  return status;
}

bool ParkConnection(const ConnectionWork& work) {
  if (IsStopRequested() || GetServerSettings().idleConnectionThreads == 0) return false;
  return Park(&Pool(), work);
}

// The calling thread leaves the pool: it ends.
bool EndThread(WorkerPool* pool, bool idle) {
  if (idle) pool->idle.fetch_sub(1, std::memory_order_seq_cst);
  pool->live.fetch_sub(1, std::memory_order_relaxed);
  pool->threadEnds.fetch_add(1, std::memory_order_relaxed);
  if (tFollower != nullptr) {
    std::lock_guard<std::mutex> guard(pool->lock);
    pool->spareFollowers.push_back(tFollower);  // room was reserved with the record
    tFollower = nullptr;
  }
  if (IsStopRequested()) CloseAllWaiting(pool);
  return false;
}

void ReleaseClosedConnection(ConnectionRecord* record) {
  WorkerPool& pool = Pool();
  tSet = record->set;
  ReturnRecord(&pool, record);
  pool.connections.fetch_sub(1, std::memory_order_relaxed);
}

bool AwaitNextConnection(ConnectionRecord* ended, ConnectionWork* work) {
  WorkerPool& pool = Pool();
  const int64_t keep = static_cast<int64_t>(
      std::min<uint64_t>(GetServerSettings().idleConnectionThreads, INT64_MAX));
  if (ended != nullptr) ReleaseClosedConnection(ended);
  const bool new_thread = !tWaitedBefore;
  if (new_thread) {
    // A thread started to lead is there now.
    tWaitedBefore = true;
    int64_t starting = pool.starting.load(std::memory_order_relaxed);
    while (starting > 0 &&
           !pool.starting.compare_exchange_weak(starting, starting - 1, std::memory_order_relaxed)) {
    }
  }
  const uint32_t count = pool.setCount.load(std::memory_order_acquire);
  if (IsStopRequested() || keep == 0 || count == 0) return EndThread(&pool, false);
  pool.idle.fetch_add(1, std::memory_order_seq_cst);
  uint32_t own = tSet < count ? tSet : 0;
  // A thread that served nothing yet was started for a set that needs it.
  int lead = new_thread ? ClaimNeedySet(&pool, platform::GetTickCount64()) : -1;
  for (;;) {
    // The set just served is led again at once: what is ready in it comes
    // back from the leader's first wait without sleeping. When another
    // thread leads it meanwhile, what is ready is still taken here.
    WaitSet& set = pool.sets[own];
    if (lead < 0 && ClaimLead(&set)) lead = static_cast<int>(own);
    if (lead < 0) {
      epoll_event event{};
      if (epoll_wait(set.epoll, &event, 1, 0) == 1 &&
          TakeSetEvent(&pool, &set, event.data.u64, work)) {
        set.busySince.store(platform::GetTickCount64(), std::memory_order_relaxed);
        break;
      }
      lead = ClaimNeedySet(&pool, platform::GetTickCount64());
      if (lead < 0 && !IsStopRequested()) lead = Follow(&pool, keep);
      if (lead < 0) return EndThread(&pool, true);
    }
    own = static_cast<uint32_t>(lead);
    const Waited waited = Lead(&pool, own, work);
    if (waited == Waited::kWork) break;
    if (waited == Waited::kEnd) return EndThread(&pool, true);
    lead = -1;
  }
  tSet = own;
  pool.idle.fetch_sub(1, std::memory_order_seq_cst);
  return true;
}

void ShareSetBeforeLongWork() {
  WorkerPool& pool = Pool();
  pool.longSteps.fetch_add(1, std::memory_order_relaxed);
  if (tSet >= pool.setCount.load(std::memory_order_acquire)) return;
  const WaitSet& set = pool.sets[tSet];
  if (set.led.load(std::memory_order_seq_cst) == 0 &&
      set.parked.load(std::memory_order_seq_cst) != 0) {
    Promote(&pool, tSet);
  }
}

ConnectionWorkerCounts GetConnectionWorkerCounts() {
  WorkerPool& pool = Pool();
  auto count = [](const std::atomic<int64_t>& n) {
    return static_cast<uint64_t>(std::max<int64_t>(n.load(), 0));
  };
  int64_t parked = 0;
  for (uint32_t i = 0; i < pool.setCount.load(); ++i) parked += pool.sets[i].parked.load();
  return {count(pool.live), count(pool.idle), static_cast<uint64_t>(std::max<int64_t>(parked, 0)),
          pool.refused.load(), pool.longSteps.load()};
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