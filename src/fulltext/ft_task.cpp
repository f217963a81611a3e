#include "fulltext/ft_task.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <chrono>
#include <cstring>
#include <vector>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "fulltext/ft_index.h"
#include "fulltext/ft_open.h"
#include "fulltext/ft_queue.h"
#include "host/bm_thread.h"
#include "storage/xm_db.h"
#include "util/bm_file_info.h"
#include "util/file_access.h"
#include "util/file_path.h"

namespace {

constexpr uint64_t kIdlePauseMs = 200;
constexpr uint64_t kRetryPauseMs = 1000;
constexpr int kLowerPriorityBy = 5;
constexpr uint64_t kHandleWaitMs = 15000;
constexpr uint64_t kMaxMarkerBytes = 4096;
// A run of queue entries applied in one batch: at most this many entries,
// and the entry that brings its words past the byte bound ends it.
constexpr size_t kRunEntries = 256;
constexpr uint64_t kRunWordBytes = 8u << 20;
// The batch's block cache; a full cache is written out and goes on.
constexpr uint64_t kRunCacheBytes = 32u << 20;

// "FT error: <what failed>: <its cause>", the cause being the raised
// message or else the status's own text with its number.
void ReportFtError(int status, const std::string& what) {
  if (status == 0 || status == 2) return;
  std::string line = "FT error: " + what + ": ";
  const BmStr cause = GetFailureText(status);
  line.append(cause.Text(), cause.length);
  line += " (status " + std::to_string(status) + ")";
  WriteHostMessage(line.c_str());
  ClearThreadError();
}

std::string Text(const BmStr& text) { return std::string(text.Text(), text.length); }

// Below-normal priority for this thread only; a refusal leaves it as it is.
void LowerPriority() {
  const id_t tid = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, tid);
  if (errno == 0) (void)setpriority(PRIO_PROCESS, tid, current + kLowerPriorityBy);
}

// Sleeps in short steps so that the application's stop is seen at once;
// false when the thread is to end.
bool PauseWhileRunning(FtTaskState* task, uint64_t ms) {
  for (uint64_t slept = 0; slept < ms; slept += kIdlePauseMs) {
    if (!FtTaskShouldRun(task)) return false;
    SleepUnlessStopped(std::min(kIdlePauseMs, ms - slept));
  }
  return FtTaskShouldRun(task);
}

// The marker's resume point: the path it holds, or empty for a whole URL
// (':') or a file too large to be a path. False without a marker.
bool ReadRebuildMarker(const FtIndex& index, BmStr* resume) {
  const BmStr path = JoinPath(index.directory, BmStr::FromText("rebuild"));
  BmFileInfo info;
  if (GetFileInfo(path, &info) != 0) {
    ClearThreadError();
    return false;
  }
  resume->Free();
  if (info.size > kMaxMarkerBytes) return true;
  BmStr marker;
  if (ReadFileToString(path, &marker) != 0) {
    ClearThreadError();
    return false;
  }
  if (marker.length <= kMaxMarkerBytes && memchr(marker.Text(), ':', marker.length) == nullptr) {
    *resume = marker;
  }
  return true;
}

class FtThread : public BmThread {
 public:
  explicit FtThread(std::shared_ptr<FtTaskState> state) : state_(std::move(state)) {}
  BmStr GetClassName() const override { return BmStr::FromText("FtTask"); }
  void Run() override;

 private:
  FtTaskState* Task() const { return state_.get(); }
  void RunStartupRebuilds();
  void ServeQueues();
  bool ScanOnce(std::unique_lock<std::mutex>& lock);
  bool TakeRun(std::unique_lock<std::mutex>& lock, FtIndex* index, bool deletion);
  bool CountFailure(std::unique_lock<std::mutex>& lock, const BmStr& path);
  void FinishEntry(const BmStr& path, const std::vector<std::string>& applied, bool deletion);
  void SetAside(const BmStr& path);

  std::shared_ptr<FtTaskState> state_;
  std::map<std::string, int> failures_;  // attempts of failing entries by path
  std::vector<std::string> skipped_;     // entries that could not be moved aside
};

void FtThread::Run() {
  {
    std::lock_guard<std::mutex> guard(Task()->lock);
    if (!Task()->run) return;  // the application may be gone already
    Task()->running = true;
  }
  LowerPriority();
  PushCurrentApplication(Task()->application);
  RunStartupRebuilds();
  ServeQueues();
  PopCurrentApplication();
  std::lock_guard<std::mutex> guard(Task()->lock);
  Task()->running = false;
}

// A marked index is rebuilt; every index then reads the object folders
// changed since its store stamp (a rebuild from the start has read them
// all), and the stamp moves to the time before this began.
void FtThread::RunStartupRebuilds() {
  XmApplication* app = Task()->application;
  for (uint64_t i = 0;; ++i) {
    XmDb* db = app->databases.DbAt(i);
    if (db == nullptr) return;
    FtIndex* index = OwnFtIndex(db);
    if (index == nullptr) continue;
    (void)CheckLeftFtQueue(Task(), index);
    if (!FtTaskShouldRun(Task())) return;
    const int64_t started = FtStampNow();
    BmStr resume;
    const bool rebuild = index->needsRebuild || ReadRebuildMarker(*index, &resume);
    if (rebuild) {
      index->needsRebuild = true;
      if (!PauseWhileRunning(Task(), FtRebuildDelayMs)) return;
      // A rebuild from the start trusts nothing of the file it replaces. The
      // flag is this thread's own: no lock, so a busy index cannot keep the
      // marker from naming the document being indexed.
      index->emptyBeforeRebuild = resume.IsEmpty();
      int status = RebuildMarkedFtIndex(Task(), index, resume);
      if (status == 0) {
        std::lock_guard<std::mutex> guard(index->lock);
        status = index->EmptyForRebuild();  // no document was indexed
      }
      if (status == 2) return;
      // A failed rebuild keeps its marker for the next start; the queues
      // are served meanwhile.
      if (status != 0) {
        ReportFtError(status, "rebuilding the index " + Text(index->directory));
        continue;
      }
      index->needsRebuild = false;
    }
    if (!rebuild || !resume.IsEmpty()) {
      const int status = CatchUpFtIndex(Task(), index, ReadFtStamp(*index));
      if (status == 2) return;
      if (status != 0) {
        ReportFtError(status, "reading the changed object folders of " + Text(index->directory));
        continue;
      }
    }
    WriteFtStamp(*index, started);
    index->storeCaughtUp = true;
  }
}

void FtThread::ServeQueues() {
  while (!IsStopRequested()) {
    std::unique_lock<std::mutex> lock(Task()->lock);
    if (!Task()->run) return;
    if (Task()->pending && ScanOnce(lock)) continue;
    lock.unlock();
    SleepUnlessStopped(kIdlePauseMs);
  }
}

// One run at most: after it the next scan starts again at the first
// database. A scan that finds nothing clears the pending flag without
// leaving the task lock, so no writer's entry can fall between.
bool FtThread::ScanOnce(std::unique_lock<std::mutex>& lock) {
  XmApplication* app = Task()->application;
  for (uint64_t i = 0;; ++i) {
    XmDb* db = app->databases.DbAt(i);
    if (db == nullptr) break;
    FtIndex* index = OwnFtIndex(db);
    if (index == nullptr) continue;
    if (TakeRun(lock, index, true)) return true;
    if (!Task()->run) return false;
    if (TakeRun(lock, index, false)) return true;
    if (!Task()->run) return false;
  }
  Task()->pending = false;
  return false;
}

// A run of entries of one folder is applied in one batch of the index, so
// the index writes its changed chunks and its directory once per run. The
// entries are removed only after the batch ended: a stop in between leaves
// them queued, and applying them again gives the same index. A failing
// entry ends the run; the ones before it are finished, it is counted.
bool FtThread::TakeRun(std::unique_lock<std::mutex>& lock, FtIndex* index, bool deletion) {
  const BmStr& folder = deletion ? index->delQueueDirectory : index->queueDirectory;
  std::vector<FtQueueEntry> entries;
  if (FindFtQueueEntries(folder, skipped_, kRunEntries, &entries) != 0) {
    ClearThreadError();
    return false;
  }
  std::vector<std::vector<std::string>> words(entries.size());
  size_t taken = 0;
  uint64_t bytes = 0;
  for (; taken < entries.size() && bytes < kRunWordBytes; ++taken) {
    if (deletion) continue;
    if (int status = ReadFtQueueFile(entries[taken].path, &words[taken])) {
      ReportFtError(status, "reading the queue entry " + Text(entries[taken].path));
      SetAside(entries[taken].path);
      break;  // the entries read so far form the run
    }
    for (const std::string& word : words[taken]) bytes += word.size() + 1;
  }
  lock.unlock();
  if (taken == 0) {
    lock.lock();
    return true;  // the first entry was moved aside
  }
  int status = 0;
  {
    std::lock_guard<std::mutex> guard(index->lock);
    status = index->BeginBatch(kRunCacheBytes);
  }
  if (status != 0) {
    ReportFtError(status, "starting a batch of " + Text(index->directory));
    return CountFailure(lock, entries[0].path);
  }
  // The index lock is taken per entry, so searches go on between them (and
  // see the batch's changes).
  size_t applied = 0;
  int entry_status = 0;
  for (; applied < taken; ++applied) {
    // A stop ends the run early; the entries applied so far still finish.
    if (applied % 32 == 31 && !FtTaskShouldRun(Task())) break;
    std::lock_guard<std::mutex> guard(index->lock);
    if (deletion) {
      (void)index->DeleteDoc(entries[applied].id);  // 4: the document had no words
      ClearThreadError();
    } else if ((entry_status = index->UpdateDoc(entries[applied].id, words[applied])) != 0) {
      break;
    }
  }
  if (entry_status != 0) {
    ReportFtError(entry_status, "applying the queue entry " + Text(entries[applied].path));
  }
  {
    std::lock_guard<std::mutex> guard(index->lock);
    status = index->EndBatch();
  }
  if (status != 0) {
    // Nothing is removed: the whole run stays queued. Its first entry is
    // counted, so a run that keeps failing moves aside an entry at a time.
    ReportFtError(status, "writing a batch of " + Text(index->directory));
    return CountFailure(lock, entries[0].path);
  }
  lock.lock();
  for (size_t i = 0; i < applied; ++i) {
    failures_.erase(std::string(entries[i].path.Text(), entries[i].path.length));
    FinishEntry(entries[i].path, words[i], deletion);
  }
  if (entry_status != 0) {
    lock.unlock();
    return CountFailure(lock, entries[applied].path);
  }
  return true;
}

// One more failed attempt of the entry (the task lock is not held): after
// a pause it is tried again, after the last attempt moved aside.
bool FtThread::CountFailure(std::unique_lock<std::mutex>& lock, const BmStr& path) {
  const std::string key(path.Text(), path.length);
  const bool give_up = ++failures_[key] >= kFtEntryAttempts;
  if (!give_up) (void)PauseWhileRunning(Task(), kRetryPauseMs);
  lock.lock();
  if (give_up) {
    failures_.erase(key);
    SetAside(path);
  }
  return true;
}

// A writer may have replaced an update entry while the index lock was
// held: the newer list stays queued for the next scan.
void FtThread::FinishEntry(const BmStr& path, const std::vector<std::string>& applied,
                           bool deletion) {
  if (!deletion) {
    std::vector<std::string> now;
    if (ReadFtQueueFile(path, &now) != 0) {
      ClearThreadError();  // removed meanwhile by the document's deletion
      return;
    }
    if (now != applied) return;
  }
  if (int status = RemoveFile(path.Text())) {
    ReportFtError(status, "removing the applied queue entry " + Text(path));
    SetAside(path);
  }
}

// The entry's name no longer matches a queue entry, so it stays for a look
// by hand without stopping the entries after it.
void FtThread::SetAside(const BmStr& path) {
  const BmStr target = StrConcat(path, BmStr::FromText(kFtSetAsideSuffix));
  if (MoveFileTo(path.Text(), target.Text()) == 0) return;
  ClearThreadError();
  skipped_.emplace_back(path.Text(), path.length);
}

}  // namespace

uint64_t FtRebuildDelayMs = 5000;

void FtTaskHandle::RequestStop() {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->run = false;
}

FtTaskHandle::~FtTaskHandle() {
  RequestStop();
  for (uint64_t waited = 0; IsRunning() && waited < kHandleWaitMs; waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool FtTaskHandle::IsRunning() {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->running;
}

bool FtTaskShouldRun(FtTaskState* task) {
  if (IsStopRequested()) return false;
  std::lock_guard<std::mutex> guard(task->lock);
  return task->run;
}

AppFtTask* StartFtTask(XmApplication* app) {
  auto state = std::make_shared<FtTaskState>();
  state->application = app;
  auto* handle = new (std::nothrow) FtTaskHandle(state);
  auto* thread = new (std::nothrow) FtThread(state);
  if (handle == nullptr || thread == nullptr) {
    delete handle;
    if (thread != nullptr) thread->Release();
    return nullptr;
  }
  thread->SetDesc("FtTask");
  const int status = thread->Start();
  thread->Release();  // the running thread keeps its own reference
  if (status != 0) {
    ClearThreadError();
    delete handle;
    return nullptr;
  }
  return handle;
}

FtTaskState* CurrentFtTaskState() {
  XmApplication* app = GetCurrentApplication();
  if (app == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(app->ftTaskLock);
  auto* handle = dynamic_cast<FtTaskHandle*>(app->ftTask);
  return handle != nullptr ? handle->State() : nullptr;
}
