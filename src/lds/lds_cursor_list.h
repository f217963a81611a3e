// The cursors of the data service's remote queries: each session's open
// query results, kept between the pages of one client's walk.
//
// A session's cursors live in an LdsSessionCursors record that holds a
// reference to its session (so its address is never reused while the
// record is listed); the session list drops the record when the session
// closes or expires. Each record's mutex guards its entries; XQuery holds
// it from finding or creating a cursor until the page is written, so two
// calls never use one cursor at once. Expiry counts from creation and is
// checked only when the session's next cursor is added.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "base/ref.h"

class KvLdsSession;

struct LdsCursorEntry {
  uint64_t id = 0;
  BmStr query;
  int64_t created = 0;   // seconds since 1970
  int64_t lifetime = 0;  // seconds
  Ref<BmObject> sequence;
  bool totalKnown = false;
  uint64_t total = 0;
  uint64_t nextStart = 0;  // the StartPos that continues without skipping
  uint64_t position = 0;   // the sequence position after the last record sent
  bool end = false;
};

struct LdsSessionCursors {
  Ref<KvLdsSession> session;
  std::mutex lock;
  std::vector<std::unique_ptr<LdsCursorEntry>> entries;
};

// The session's record, made on first use (never null for a session).
std::shared_ptr<LdsSessionCursors> ObtainLdsCursors(KvLdsSession* session);
// The record when the session has one.
std::shared_ptr<LdsSessionCursors> FindLdsCursors(KvLdsSession* session);
// Unlists the session's record and releases its cursors.
void DropLdsCursors(KvLdsSession* session);

// With cursors->lock held: drops expired entries and appends a new one
// with a fresh id and the current time.
LdsCursorEntry* AddLdsCursor(LdsSessionCursors* cursors);
// With cursors->lock held: the entry of id, or null.
LdsCursorEntry* FindLdsCursor(LdsSessionCursors* cursors, uint64_t id);
// Removes the entry of id keeping the others' order; false when missing.
bool RemoveLdsCursor(LdsSessionCursors* cursors, uint64_t id);

// Seconds since 1970; tests set a fake.
extern int64_t (*LdsCursorClock)();
