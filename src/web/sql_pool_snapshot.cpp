/*
 * Finds a database by name and copies the tick and owner thread of its SQL connections into plain
 * values, which the caller can read with no pool lock held.
 */
#include "web/sql_pool_snapshot.h"

#include <mutex>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "platform/tick_clock.h"
#include "sql/sql_connector.h"
#include "sql/sql_storage.h"
#include "storage/xm_db.h"

namespace {

void CopyList(TArray<SqlConnObject*>& list, std::recursive_mutex& lock,
              std::vector<SqlPoolConnection>* out) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  out->reserve(list.count);
  for (uint64_t i = 0; i < list.count; ++i) {
    out->push_back({list.data[i]->lastUsedTick, list.data[i]->ownerThreadId});
  }
}

}  // namespace

bool SnapshotSqlPool(const BmStr& db_name, SqlPoolSnapshot* out) {
  if (db_name.IsEmpty()) return false;
  XmDb* db = GetCurrentApplication()->databases.FindDb(db_name);
  if (db == nullptr) return false;
  auto* storage = dynamic_cast<SqlStorage*>(db->ownStorage);
  if (storage == nullptr) return false;
  SqlPoolSnapshot snapshot;
  snapshot.nowTick =
      storage->tickCount != nullptr ? storage->tickCount() : platform::GetTickCount64();
  CopyList(storage->activeConnections, storage->activeLock, &snapshot.active);
  // The lists are copied one after the other, so a connection handed out in between may show in
  // neither and one returned in between may show in both.
  CopyList(storage->idleConnections, storage->idleLock, &snapshot.idle);
  *out = std::move(snapshot);
  return true;
}
