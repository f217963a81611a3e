/*
 * Keeps outgoing connections in one vector of separately allocated entries, so a pointer handed to
 * a caller stays good while the vector changes around it. A caller builds a key, acquires its
 * entry, connects if the entry holds no connection, and releases it at the end; in between, inUse
 * keeps out other requests with an equal key. A waiting thread counts itself in waiters, and both
 * the purge and the release leave such an entry in place.
 */
#include "net/connection_pool.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/bm_tcp_conn.h"

namespace {

std::mutex& PoolLock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::unique_ptr<PooledConnection>>& Entries() {
  // Never deleted, so threads still running while the process exits find the vector intact.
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
    // A waiter keeps a raw pointer to the entry across its sleeps, so erasing the entry then would
    // leave it dangling. With lastUse 100 and idleLimit 3 the entry goes at 103, not at 102.
    if (!e->inUse && e->waiters == 0 && now - e->lastUse >= static_cast<int64_t>(e->idleLimit)) {
      CloseConnection(e);
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

}  // namespace

bool PoolKey::operator==(const PoolKey& other) const {
  return owner == other.owner && secure == other.secure && checks == other.checks &&
         port == other.port && tunnel == other.tunnel &&
         strcmp(host.Text(), other.host.Text()) == 0 &&
         strcmp(proxy.Text(), other.proxy.Text()) == 0;
}

PoolKey MakePoolKey(PoolOwner owner, bool secure, TlsClientChecks checks, const BmStr& host_field,
                    const BmStr& proxy, bool tunnel) {
  PoolKey key;
  key.owner = owner;
  key.secure = secure;
  key.checks = checks;
  key.proxy = proxy;
  key.tunnel = tunnel;
  key.port = secure ? 443 : 80;
  std::string host(host_field.Text(), host_field.length);
  size_t colon = host.rfind(':');
  // "[::1]:81" has its port after the bracket; "[::1]" has none.
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    uint32_t port = 0;
    bool digits = colon + 1 < host.size();
    for (size_t i = colon + 1; i < host.size() && digits; ++i) {
      digits = host[i] >= '0' && host[i] <= '9';
      port = port * 10 + static_cast<uint32_t>(host[i] - '0');
      // Tested after each digit, so port cannot overflow: 70000 fails at its fifth digit and the
      // default port stays.
      if (port > 65535) digits = false;
    }
    // A malformed port stays in the host text: it can only match itself.
    if (digits) {
      key.port = static_cast<uint16_t>(port);
      host.resize(colon);
    }
  }
  // Keys compare hosts with strcmp, so case is folded here: for plain http "Example.com:80" and
  // "example.com" give equal keys.
  for (char& c : host) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  key.host = BmStr::FromText(host.c_str());
  return key;
}

PooledConnection* AcquirePooledConnection(bool lds_client, const PoolKey& key, int* status) {
  *status = 0;
  std::unique_lock<std::mutex> guard(PoolLock());
  PurgeIdleConnections();
  for (auto& owned : Entries()) {
    PooledConnection* e = owned.get();
    if (!(e->key == key)) continue;
    ++e->waiters;
    while (e->inUse) {
      guard.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      bool stop = IsNetStopRequested();
      guard.lock();
      // The stop request counts only while the entry is still busy; one freed during the sleep is
      // taken.
      if (stop && e->inUse) {
        --e->waiters;
        *status = 2;
        return nullptr;
      }
    }
    --e->waiters;
    // The previous user may have closed the connection, so a waiter can get an entry without one
    // and must connect itself.
    e->inUse = true;
    return e;
  }
  auto entry = std::make_unique<PooledConnection>();
  entry->key = key;
  // In use from the start: a second request for this key waits instead of opening a parallel
  // connection.
  entry->inUse = true;
  entry->lastUse = Now();
  entry->idleLimit = lds_client ? 4 : 3;
  Entries().push_back(std::move(entry));
  return Entries().back().get();
}

void ReleasePooledConnection(PooledConnection* entry, bool keep) {
  std::lock_guard<std::mutex> guard(PoolLock());
  // With nothing stored there is nothing to keep, so such an entry takes the closing path even
  // when keep is true.
  if (keep && entry->connection) {
    entry->inUse = false;
    entry->lastUse = Now();
    return;
  }
  CloseConnection(entry);
  // The waiter still points at this entry, so it is freed for use without a connection instead of
  // being erased.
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
  // Stored as given, and it stays for later users of the entry. With 0, a purge in the same second
  // as the release already removes it.
  entry->idleLimit = seconds;
}

void SetConnectionPoolClockForTest(int64_t (*now)()) { pool_clock = now; }

uint64_t PooledConnectionCount() {
  std::lock_guard<std::mutex> guard(PoolLock());
  return Entries().size();
}

void ClearConnectionPoolForTest() {
  std::lock_guard<std::mutex> guard(PoolLock());
  // Entries in use go too, so no pointer from an earlier acquisition may be used afterwards.
  for (auto& e : Entries()) CloseConnection(e.get());
  Entries().clear();
}
