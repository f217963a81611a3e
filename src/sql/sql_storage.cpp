/*
 * Lends server connections to callers and keeps returned ones open for the next. Init must run
 * first, as it has the connector made that later calls go through. AcquireConnection takes an idle
 * connection or opens one, then enters it in the active list; ReleaseConnection strikes it off
 * there and either pools or disconnects it. Each list has its own mutex, let go before the other
 * is taken, so the two cannot deadlock.
 */
#include "sql/sql_storage.h"

#include <string_view>

#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "platform/os_thread.h"
#include "platform/tick_clock.h"
#include "util/global_settings.h"

namespace {

// An integer setting as GetInt reads it ("0x" and hex digits, or decimal
// digits), and also a '-' before decimal digits, so that a negative pool
// size can be written as such. 4 when absent, 13 when malformed.
int ReadIntSetting(std::string_view key, int64_t* out) {
  // A missing key goes to GetInt, which reports it; a text such as "-1" goes to ParseInt64.
  const char* text = GlobalSettings.GetValue(key);
  if (text == nullptr || text[0] != '-') return GlobalSettings.GetInt(key, out);
  return BmStr::FromText(text).ParseInt64(out);
}

}  // namespace

SqlStorage::SqlStorage() = default;

SqlStorage::~SqlStorage() {
  for (SqlConnObject* connection : idleConnections) {
    if (connector != nullptr) {
      connector->Disconnect(connection);
    } else {
      connection->Close();
      connection->Release();
    }
  }
  idleConnections.Free();
  activeConnections.Free();
  // The connector goes last, since the loop above hands it the idle connections to disconnect.
  delete connector;
}

int SqlStorage::Init(XmDb* database_object, uint32_t type, const BmStr& server,
                     const BmStr& database, const BmStr& login, const BmStr& password,
                     const BmStr& options) {
  int64_t value = 0;
  if (ReadIntSetting("SQL-CONN-POOL-SIZE", &value) == 0) {
    poolSize = static_cast<int32_t>(value);
    // Size 0 turns pooling off: each acquire then connects and each release disconnects.
    poolEnabled = poolSize != 0;
  }
  if (ReadIntSetting("SQL-CONN-POOL-IDLE-TIMEOUT", &value) == 0) {
    idleTimeoutMs = static_cast<uint64_t>(value) * 1000;
  }
  db = database_object;
  dbType = type;
  int status = InitDialect();
  // InitDialect must have succeeded by now, since it creates the connector used here.
  if (status == 0) status = connector->SetOptions(type, server, database, login, password, options);
  if (status != 0) return status;
  return LoadSchema();
}

uint64_t SqlStorage::CurrentTick() const {
  return tickCount != nullptr ? tickCount() : platform::GetTickCount64();
}

int SqlStorage::AcquireConnection(SqlConnObject** out) {
  SqlConnObject* connection = nullptr;
  if (poolEnabled) {
    std::lock_guard<std::recursive_mutex> guard(idleLock);
    if (idleConnections.count != 0) {
      // Taken off the list before pruning, so the connection handed out cannot be closed by it.
      connection = idleConnections[0];
      idleConnections.Erase(0);
      PruneIdleConnections();
    }
  }
  if (connection == nullptr) {
    int status = connector->Connect(&connection);
    if (status != 0) return RaiseErrorWithInner("Unable to connect to SQL database", status);
  }
  connection->lastUsedTick = CurrentTick();
  connection->ownerThreadId = platform::CurrentThreadId();
  {
    std::lock_guard<std::recursive_mutex> guard(activeLock);
    bool registered = false;
    for (SqlConnObject* active : activeConnections) registered = registered || active == connection;
    if (registered) {
      WriteLogLine("", "INTERNAL ERROR: Active connection has been aleady registered", 255);
    } else {
      // Unlisted for want of memory, the connection still works: its return
      // logs the internal error and pools it like any other.
      (void)activeConnections.Append(connection);
    }
  }
  *out = connection;
  return 0;
}

void SqlStorage::ReleaseConnection(SqlConnObject* connection) {
  {
    std::lock_guard<std::recursive_mutex> guard(activeLock);
    uint64_t i = 0;
    while (i < activeConnections.count && activeConnections[i] != connection) ++i;
    if (i < activeConnections.count) {
      activeConnections.Erase(i);
      connection->ownerThreadId = 0;
    } else {
      WriteLogLine("", "INTERNAL ERROR: Active connection has not been registered", 255);
    }
  }
  if (poolEnabled) {
    std::lock_guard<std::recursive_mutex> guard(idleLock);
    PruneIdleConnections();
    // The sign-extending cast turns -1 into the largest 64-bit value, which no list reaches. With
    // size 5 and five connections idle, 5 > 5 fails and this one is disconnected.
    if (static_cast<uint64_t>(static_cast<int64_t>(poolSize)) > idleConnections.count) {
      connection->lastUsedTick = CurrentTick();
      // A failed append falls through to Disconnect, so the connection does not leak.
      if (idleConnections.Append(connection) == 0) return;
    }
  }
  connector->Disconnect(connection);
}

void SqlStorage::PruneIdleConnections() {
  // At tick 100000 with a time-out of 25000, a connection last used at 75000 stays and one at
  // 74999 is closed.
  uint64_t threshold = CurrentTick() - idleTimeoutMs;
  uint64_t i = 0;
  while (i < idleConnections.count) {
    SqlConnObject* connection = idleConnections[i];
    if (connection->lastUsedTick >= threshold) {
      ++i;
      continue;
    }
    // The next entry moves into place i, so i is not advanced here.
    idleConnections.Erase(i);
    connection->Close();
    connection->Release();
  }
}
