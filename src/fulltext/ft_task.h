// FtTask: the one indexing thread of an application. It applies the queue
// files of every own index of the application's databases to the index
// (deletions first), and rebuilds an index that is marked for it once when
// it starts.
//
// Locks: the task lock (its flags and the queue folders of the
// application's indexes) and each index's lock; the thread never holds both
// at once. Failures of one entry are reported ("FT error: " on the host's
// message channel) and the thread goes on: an unreadable entry is moved
// aside at once, one whose index operation fails after three attempts.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "app/app_service_hooks.h"
#include "base/bm_str.h"

class XmApplication;
class BmUrl;
class FtIndex;

// What the thread and the queue writers share. The thread keeps its own
// reference, so it outlives the application's handle.
struct FtTaskState {
  std::mutex lock;  // the task lock
  bool run = true;
  bool running = false;
  bool pending = true;
  XmApplication* application = nullptr;
};

// The application's handle of its thread (AppFtTask).
class FtTaskHandle : public AppFtTask {
 public:
  explicit FtTaskHandle(std::shared_ptr<FtTaskState> state) : state_(std::move(state)) {}
  // Stops the thread and waits (bounded) until it has left the
  // application, which goes away after its handle.
  ~FtTaskHandle() override;
  void RequestStop() override;
  bool IsRunning() override;
  FtTaskState* State() const { return state_.get(); }

 private:
  std::shared_ptr<FtTaskState> state_;
};

// The hook AppServiceHooks::start_ft_task: a started thread of app, or null
// when the system cannot start one.
AppFtTask* StartFtTask(XmApplication* app);

// The task state of the current application, or null without a thread.
FtTaskState* CurrentFtTaskState();

// The pause before a start-up rebuild (tests shorten it).
extern uint64_t FtRebuildDelayMs;

// Attempts of a failing index operation before its entry is moved aside.
inline constexpr int kFtEntryAttempts = 3;
// Name suffix of an entry moved aside (it no longer matches a queue entry).
inline constexpr char kFtSetAsideSuffix[] = ".failed";

// The queue entries an earlier process left may not match the store: a
// save writes its entry before it stores, so a process killed between the
// two leaves the words of a save that never happened (for a document that
// does not exist, or over one that still holds its old text), and a
// deletion's entry may be left beside a file that stayed. At the thread's
// start each entry (up to kFtMaxCheckedEntries a folder) is checked
// against the stored document before it is applied: an update takes the
// stored document's words, an update of a missing document becomes a
// deletion, a deletion of a document still stored an update. The task
// lock is held from the read of the document to the rewrite of its entry,
// so the entry a save in flight writes after its store always comes last.
// Not under an application module (ids name records of object types
// there). The count of entries changed (one log line when any).
inline constexpr size_t kFtMaxCheckedEntries = 100000;
uint64_t CheckLeftFtQueue(FtTaskState* task, FtIndex* index);
// The hook SaveHooks::ft_queue_doc_recheck: a save wrote its entry, then
// its store failed. The entry is set to the stored document as above (the
// thread may have applied the entry meanwhile: the stored words then go in
// again). A failure is logged.
void RecheckFtQueueDoc(const BmUrl& url);

// Rebuilds one index and removes its marker (ft_rebuild.cpp): 0, 2 when
// stopped, or the failure (the marker then stays).
[[nodiscard]] int RebuildMarkedFtIndex(FtTaskState* task, FtIndex* index, const BmStr& resume);

// The rebuild of an application run as a module: each object
// type's catalog records in id order (ft_rebuild_types.cpp).
[[nodiscard]] int RebuildFtIndexByObjectTypes(FtTaskState* task, FtIndex* index,
                                              const BmStr& resume);

// The store stamp ("stamp" in the index folder, decimal nanoseconds of the
// wall clock): every change of the database's "objects" folder older than
// it reached the index or its queue. Saves write their entry before they
// change the store, deletions right after; the stamp is written after a
// start-up catch-up or rebuild (the time before it began) and at a clean
// close, when no save or deletion is under way (a deletion cut short there
// lies within the stamp's margin). A change made to the store by anything else
// (a copy by hand, a tool, an older program) leaves a folder newer than the
// stamp. FtStampNow is the wall clock less a margin for the coarser clock
// of file times. A missing or unreadable stamp reads as 0: every folder is
// newer.
int64_t FtStampNow();
int64_t ReadFtStamp(const FtIndex& index);
void WriteFtStamp(const FtIndex& index, int64_t stamp);
// Indexes again every document of the object folders changed after since
// (folder time newer), and removes from the index the documents of such a
// folder whose file is gone: 0, 2 when stopped, or the index's failure.
// Files rewritten in place, which keep their folder's time, are not seen.
[[nodiscard]] int CatchUpFtIndex(FtTaskState* task, FtIndex* index, int64_t since);

// The documents of a rebuild or a catch-up go into the index in batches of
// up to kFtRebuildBatchDocs. The resume marker is written before a batch
// begins and names its first document, and it names a later one only after
// the batch ended: a stop resumes at the first document of the batch that
// had not ended. When no batch can begin, the documents go in one by one,
// the marker naming each.
inline constexpr uint64_t kFtRebuildBatchDocs = 256;
struct FtRebuildBatch {
  FtIndex* index = nullptr;
  uint64_t docs = 0;  // in the open batch
};
// Before a document: ends a full batch, and when none is open writes
// marker_path (null for a catch-up) into the marker and begins one (a
// rebuild from the start empties the index first). 0 or the failure.
[[nodiscard]] int BeforeFtRebuildDoc(FtRebuildBatch* batch, const BmStr* marker_path);
// Ends the open batch, if any: 0 or the failure of its write.
[[nodiscard]] int EndFtRebuildBatch(FtRebuildBatch* batch);

// Collects the document's words and stores them under the index lock.
class XmDoc;
[[nodiscard]] int IndexDocInFtIndex(FtIndex* index, XmDoc* doc, uint64_t id);

// Resume order of rebuilds: unsigned bytes, a prefix first.
bool FtPathSortsBefore(const BmStr& a, const BmStr& b);

// The task's run flag under its lock, and no process stop.
bool FtTaskShouldRun(FtTaskState* task);
