// The process-wide pool of kept-alive outgoing HTTP connections.
//
// One entry per PoolKey in use or kept. A request acquires the entry
// (waiting while another request uses it), uses its connection or
// connects and stores one, and releases it at the end of its exchange:
// kept when the server agreed to keep the connection, else closed (and
// the entry dropped unless someone waits for it). Idle entries expire
// after idleLimit seconds (3, 4 for remote data clients, lowered by the
// server's Keep-Alive timeout); expired entries are closed by the next
// acquisition, there is no timer.
//
// The key holds everything that decides what a kept connection may carry:
// an https request never reuses a plain connection (nor the reverse), a
// connection whose certificate was checked one way never serves a request
// that asks for another, and the system-stack stand-ins keep their
// connections apart from the socket transport's. MakePoolKey is the one
// place that builds keys, for every transport.
//
// One lock guards the entries and all their fields; it is never held
// while a request is on the wire or while waiting (waiting polls every
// 10 ms and gives up when the server stops, IsNetStopRequested). An
// entry's key never changes after its creation.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/ref.h"
#include "base/t_file.h"
#include "net/bm_conn_wrapper.h"

// Which transport owns a connection.
enum class PoolOwner : uint8_t { kSockets, kWinInet, kWinHttp };

struct PoolKey {
  PoolOwner owner = PoolOwner::kSockets;
  bool secure = false;
  TlsClientChecks checks = TlsClientChecks::kBySetting;
  BmStr host;  // lower case, without port
  uint16_t port = 0;
  BmStr proxy;  // "host:port" of the proxy connected to; empty: direct
  bool tunnel = false;
  bool operator==(const PoolKey& other) const;
};

// The key of a request to the URL host field ("name" or "name:port"; the
// port defaults to 443 when secure, else 80), through proxy (empty:
// direct), as a CONNECT tunnel or not.
PoolKey MakePoolKey(PoolOwner owner, bool secure, TlsClientChecks checks, const BmStr& host_field,
                    const BmStr& proxy, bool tunnel);

struct PooledConnection {
  PoolKey key;
  bool inUse = false;
  uint64_t waiters = 0;
  int64_t lastUse = 0;  // seconds since 1970
  uint64_t idleLimit = 3;
  Ref<TFile> connection;  // the pool's own reference
};

// The entry for the key, in use by the caller; null with 2 in *status
// when the thread was asked to stop while waiting.
PooledConnection* AcquirePooledConnection(bool lds_client, const PoolKey& key, int* status);
// Gives the entry back; keep says the connection may be used again.
void ReleasePooledConnection(PooledConnection* entry, bool keep);
// Closes and forgets the entry's connection (the entry stays in use).
void DropPooledConnection(PooledConnection* entry);
// Stores the connection the entry's user opened (the pool takes its own
// reference), or lowers the entry's idle limit.
void SetPooledConnection(PooledConnection* entry, TFile* connection);
void SetPooledIdleLimit(PooledConnection* entry, uint64_t seconds);

// Test seams: the clock in seconds (null: the system's), the entry count,
// and closing everything.
void SetConnectionPoolClockForTest(int64_t (*now)());
uint64_t PooledConnectionCount();
void ClearConnectionPoolForTest();
