/*
 * Keeps the open query results of each session in one process-wide list, searched by the session's
 * address. The table lock guards only that list and is released before a record's lock is taken.
 * NoteCount takes the session's lock while the record's is held, so code holding a session's lock
 * must not then take its record's. Records are shared, so a dropped one stays valid for a caller
 * still holding it.
 */
#include "lds/lds_cursor_list.h"

#include <algorithm>
#include <ctime>

#include "clientapi/lds_session.h"
#include "host/unique_id.h"

namespace {

int64_t SystemSeconds() { return static_cast<int64_t>(time(nullptr)); }

struct CursorTable {
  std::mutex lock;
  std::vector<std::shared_ptr<LdsSessionCursors>> records;
};

CursorTable& Table() {
  static CursorTable* table = new CursorTable();  // request threads may outlive exit
  return *table;
}

// Reads entries, so the caller must hold cursors->lock.
void NoteCount(LdsSessionCursors* cursors) {
  std::lock_guard<std::mutex> guard(cursors->session->lock);
  cursors->session->cursorCount = cursors->entries.size();
}

}  // namespace

int64_t (*LdsCursorClock)() = &SystemSeconds;

std::shared_ptr<LdsSessionCursors> FindLdsCursors(KvLdsSession* session) {
  CursorTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  for (const auto& record : table.records) {
    if (record->session.get() == session) return record;
  }
  return nullptr;
}

// The search and the insertion share one hold of the table lock, so two requests of one session
// cannot each list a record.
std::shared_ptr<LdsSessionCursors> ObtainLdsCursors(KvLdsSession* session) {
  CursorTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  for (const auto& record : table.records) {
    if (record->session.get() == session) return record;
  }
  auto record = std::make_shared<LdsSessionCursors>();
  record->session = Ref<KvLdsSession>::Share(session);
  table.records.push_back(record);
  return record;
}

void DropLdsCursors(KvLdsSession* session) {
  std::shared_ptr<LdsSessionCursors> record;
  {
    CursorTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = std::find_if(table.records.begin(), table.records.end(),
                           [session](const auto& r) { return r->session.get() == session; });
    if (it == table.records.end()) return;
    record = std::move(*it);
    table.records.erase(it);
  }
  std::vector<std::unique_ptr<LdsCursorEntry>> entries;
  {
    std::lock_guard<std::mutex> guard(record->lock);
    entries.swap(record->entries);
    NoteCount(record.get());
  }
  // The sequences are released here, outside every lock.
}

LdsCursorEntry* AddLdsCursor(LdsSessionCursors* cursors) {
  const int64_t now = LdsCursorClock();
  // A cursor lives through its last second: created at 1000 with lifetime 60, it is kept at 1060
  // and dropped at 1061.
  std::erase_if(cursors->entries, [now](const std::unique_ptr<LdsCursorEntry>& entry) {
    return now - entry->created > entry->lifetime;
  });
  auto entry = std::make_unique<LdsCursorEntry>();
  entry->id = MakeUniqueID(false);
  entry->created = now;
  cursors->entries.push_back(std::move(entry));
  NoteCount(cursors);
  // The entry is owned through a pointer, so its address survives growth of the vector and ends
  // when the entry is removed or expires.
  return cursors->entries.back().get();
}

LdsCursorEntry* FindLdsCursor(LdsSessionCursors* cursors, uint64_t id) {
  for (const auto& entry : cursors->entries) {
    if (entry->id == id) return entry.get();
  }
  return nullptr;
}

bool RemoveLdsCursor(LdsSessionCursors* cursors, uint64_t id) {
  const size_t removed =
      std::erase_if(cursors->entries,
                    [id](const std::unique_ptr<LdsCursorEntry>& entry) { return entry->id == id; });
  if (removed != 0) NoteCount(cursors);
  return removed != 0;
}
