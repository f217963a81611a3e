/*
 * Runs a background loop that walks the databases' catalogs, picks those of class XdbStorage and
 * writes out the ones that have gone quiet. A false answer from Wait travels up through the pass
 * to Run and ends the thread. Catalogs are fetched by position, one at a time, so the list lock is
 * free again while a catalog is being flushed.
 */
#include "xdb/xdb_agent.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "platform/tick_clock.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"
#include "xdb/xdb_crash_points.h"
#include "xdb/xdb_storage.h"

namespace {

constexpr uint64_t kFirstPassMs = 12000;
constexpr uint64_t kPassIntervalMs = 1000;
constexpr uint64_t kSliceMs = 500;
constexpr uint64_t kCatalogPauseMs = 10;
constexpr int64_t kQuietSeconds = 30;

bool Wait(uint64_t ms) {
  if (auto sleep = GetXdbAgentClock().sleep_ms) return sleep(ms);
  while (ms > 0) {
    if (IsStopRequested()) return false;
    // The minimum keeps ms from wrapping below zero: 1200 ms is slept as 500, 500 and 200.
    const uint64_t slice = std::min(ms, kSliceMs);
    SleepUnlessStopped(slice);
    ms -= slice;
  }
  // Catches a stop that arrives during the last slice, after the loop's own check.
  return !IsStopRequested();
}

// The unchecked downcast in RunXdbAgentPass relies on this name test. The length is compared
// first, so memcmp reads only bytes the name has.
bool IsXdbCatalog(XmCatalog* catalog) {
  const BmStr name = catalog->GetClassName();
  return name.length == 10 && memcmp(name.Text(), "XdbStorage", 10) == 0;
}

// The catalog at position i of db's list, or null past its end.
XmCatalog* CatalogAt(XmDb* db, uint64_t i) {
  std::unique_lock<std::shared_mutex> guard(db->catalogListLock);
  return i < db->catalogs.Count() ? db->catalogs.At(i) : nullptr;
}

}  // namespace

XdbAgentClock& GetXdbAgentClock() {
  static XdbAgentClock clock;
  return clock;
}

int64_t XdbAgentClockSeconds() {
  if (auto now = GetXdbAgentClock().now_seconds) return now();
  return static_cast<int64_t>(platform::GetTickCount64() / 1000);
}

bool FlushQuietCatalog(XdbStorage* catalog) {
  // Held across the quiet test and all three steps: a commit under the same lock cannot fall
  // between the flush and the cutting of the log, which would lose its log entries.
  std::lock_guard<std::recursive_mutex> hold(catalog->CatalogLock());
  const int64_t now = XdbAgentClockSeconds();
  // Whole seconds are compared: a commit at second 100 is still too recent at 130 and qualifies
  // from 131 on.
  if (!catalog->active || catalog->committed_transactions == 0 ||
      now - catalog->last_commit_time <= kQuietSeconds) {
    return false;
  }
  if (catalog->FlushAll() != 0) return false;  // tried again on a later pass
  XdbCrashPoint("agent.flushed");
  // A failure returns before the log is touched, so the log stays available for replay.
  if (catalog->EmptyBlockJournal() != 0) return false;
  XdbCrashPoint("agent.journal-emptied");
  if (catalog->TruncateTransactionLog() != 0) return false;
  catalog->last_journal_truncation = now;
  return true;
}

bool RunXdbAgentPass(XmDbRegistry& registry) {
  const uint64_t databases = registry.DbCount();
  for (uint64_t d = 0; d < databases; ++d) {
    XmDb* db = registry.DbAt(d);
    if (db->spec != nullptr && db->spec->HasStoreHook()) continue;
    // The end is looked up anew at each step, so a catalog appended during the pass is still
    // reached; one skipped because the list shrank gets its turn in a later pass.
    for (uint64_t i = 0;; ++i) {
      XmCatalog* catalog = CatalogAt(db, i);
      if (catalog == nullptr) break;
      if (!IsXdbCatalog(catalog)) continue;
      (void)FlushQuietCatalog(static_cast<XdbStorage*>(catalog));
      if (IsStopRequested()) return false;
      if (!Wait(kCatalogPauseMs)) return false;
    }
  }
  return true;
}

BmStr XdbAgent::GetClassName() const { return BmStr::FromText("XdbAgent"); }

// Linux keeps the nice value per thread, so passing the thread id lowers this thread alone and not
// the whole process. A refused change is ignored, and the agent then runs at its normal priority.
void XdbAgent::Run() {
  // Request threads go first.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 5);
  if (!Wait(kFirstPassMs)) return;
  while (RunXdbAgentPass(*registry_)) {
    if (!Wait(kPassIntervalMs)) return;
  }
}

int StartXdbAgent(XmDbRegistry* registry, XdbAgent** out) {
  auto* agent = new (std::nothrow) XdbAgent(registry);
  if (agent == nullptr) return 5;
  agent->SetDesc("XDB agent");
  const int status = agent->Start();
  // Without out, a successful start also falls through to the Release below, as nobody takes over
  // the creating reference. After a failed start *out stays unwritten.
  if (status == 0 && out != nullptr) {
    *out = agent;  // the caller's reference
    return 0;
  }
  agent->Release();  // the running thread holds its own
  return status;
}
