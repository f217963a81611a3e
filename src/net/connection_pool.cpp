#include "net/connection_pool.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/bm_thread.h"

namespace {

std::mutex& PoolLock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::unique_ptr<PooledConnection>>& Entries() {
  static auto* entries = new std::vector<std::unique_ptr<PooledConnection>>();
  return *entries;
}

int64_t (*pool_clock)() = nullptr;

int64_t Now() { return pool_clock != nullptr ? pool_clock() : static_cast<int64_t>(time(nullptr)); }

void CloseConnection(PooledConnection* entry) {
  if (TFile* conn = entry->connection.Detach())
    (void)conn->Close();  // the peer sees the end either way
}

void PurgeIdleConnections() {
  auto& entries = Entries();
  int64_t now = Now();
  for (size_t i = 0; i < entries.size();) {
    PooledConnection* e = entries[i].get();
    if (!e->inUse && e->waiters == 0 && now - e->lastUse >= static_cast<int64_t>(e->idleLimit)) {
      CloseConnection(e);
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

}  // namespace

PooledConnection* AcquirePooledConnection(bool lds_client, const BmStr& target, const BmStr& host,
                                          bool tunnel, int* status) {
  *status = 0;
  std::unique_lock<std::mutex> guard(PoolLock());
  PurgeIdleConnections();
  for (auto& owned : Entries()) {
    PooledConnection* e = owned.get();
    if (e->tunnel != tunnel || strcmp(e->target.Text(), target.Text()) != 0 ||
        strcmp(e->host.Text(), host.Text()) != 0) {
      continue;
    }
    ++e->waiters;
    while (e->inUse) {
      guard.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      bool stop = IsStopRequested();
      guard.lock();
      if (stop && e->inUse) {
        --e->waiters;
        *status = 2;
        return nullptr;
      }
    }
    --e->waiters;
    e->inUse = true;
    return e;
  }
  auto entry = std::make_unique<PooledConnection>();
  entry->target = target;
  entry->host = host;
  entry->tunnel = tunnel;
  entry->inUse = true;
  entry->lastUse = Now();
  entry->idleLimit = lds_client ? 4 : 3;
  Entries().push_back(std::move(entry));
  return Entries().back().get();
}

void ReleasePooledConnection(PooledConnection* entry, bool keep) {
  std::lock_guard<std::mutex> guard(PoolLock());
  if (keep && entry->connection) {
    entry->inUse = false;
    entry->lastUse = Now();
    return;
  }
  CloseConnection(entry);
  if (entry->waiters > 0) {
    entry->inUse = false;
    entry->lastUse = Now();
    return;
  }
  auto& entries = Entries();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->get() == entry) {
      entries.erase(it);
      return;
    }
  }
}

void DropPooledConnection(PooledConnection* entry) {
  std::lock_guard<std::mutex> guard(PoolLock());
  CloseConnection(entry);
}

void SetPooledConnection(PooledConnection* entry, TFile* connection) {
  std::lock_guard<std::mutex> guard(PoolLock());
  entry->connection = Ref<TFile>::Share(connection);
}

void SetPooledIdleLimit(PooledConnection* entry, uint64_t seconds) {
  std::lock_guard<std::mutex> guard(PoolLock());
  entry->idleLimit = seconds;
}

void SetConnectionPoolClockForTest(int64_t (*now)()) { pool_clock = now; }

uint64_t PooledConnectionCount() {
  std::lock_guard<std::mutex> guard(PoolLock());
  return Entries().size();
}

void ClearConnectionPoolForTest() {
  std::lock_guard<std::mutex> guard(PoolLock());
  for (auto& e : Entries()) CloseConnection(e.get());
  Entries().clear();
}
