// Queue entries checked against the store: the ones an earlier process
// left, before the thread applies them, and the one of a save whose store
// failed (ft_task.h, CheckLeftFtQueue and RecheckFtQueueDoc).
#include <string>
#include <vector>

#include "app/xm_application.h"
#include "base/number_text.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "fulltext/ft_index.h"
#include "fulltext/ft_queue.h"
#include "fulltext/ft_task.h"
#include "fulltext/ft_words.h"
#include "storage/object_doc_url.h"
#include "storage/xm_db.h"
#include "util/bm_url.h"
#include "util/file_access.h"

namespace {

// What the store holds for a document id.
struct StoredFtWords {
  bool exists = false;
  std::vector<std::string> words;
};

// 0 with what is stored; a failure to read a stored document (its entry is
// then left as it is).
int ReadStoredFtWords(const FtIndex& index, uint64_t id, StoredFtWords* out) {
  BmUrl url;
  MakeOldStyleObjectUrl(&url, index.database->name, static_cast<int64_t>(id));
  BmStr path;
  if (int status = url.ToFilePath(&path)) return status;
  out->exists = PathExists(path.Text());
  out->words.clear();
  if (!out->exists) return 0;
  DocOpenParams params;
  params.cachedRead = 1;
  DocLoadOptions options;
  XmDoc* doc = nullptr;
  if (int status = FetchDoc(url, nullptr, params, options, &doc)) return status;
  FtWordSet words;
  int status = 0;
  if (XmElem* top = doc->TopElem()) status = CollectDocFtText(&words, top);
  if (!doc->Listed) doc->Release();
  if (status != 0) return status;
  // A save does not queue a document of more words (its earlier words
  // stay); an entry of them would be refused as damaged.
  if (words.Count() > kFtMaxDocWords) return 7;
  out->words.assign(words.Words().begin(), words.Words().end());
  return 0;
}

// Sets the entries of id to the stored document, under the task lock: 0
// with *changed, or the failure. An update entry need not exist (the thread
// may have applied it already: the stored words then go in again).
int SetEntryToStored(const FtIndex& index, uint64_t id, const BmStr& update, const BmStr& removal,
                     bool deletion, bool* changed) {
  *changed = false;
  StoredFtWords stored;
  if (int status = ReadStoredFtWords(index, id, &stored)) return status;
  if (!stored.exists) {
    if (deletion) return 0;
    // A save that never stored: the document goes from the index.
    if (int status = WriteStringToFile(removal, BmStr())) return status;
    if (PathExists(update.Text())) {
      if (int status = RemoveFile(update.Text())) return status;
    }
    *changed = true;
    return 0;
  }
  if (!deletion) {
    std::vector<std::string> queued;
    if (ReadFtQueueFile(update, &queued) == 0 && queued == stored.words) return 0;
    ClearThreadError();
  }
  // The stored text wins over the entry: the old words of a rewrite that
  // never stored, the document of a deletion that never removed it.
  if (int status = WriteStringToFile(update, FtQueueText(stored.words))) return status;
  if (deletion) {
    if (int status = RemoveFile(removal.Text())) return status;
  }
  *changed = true;
  return 0;
}

// One entry left by an earlier process, under the task lock: true when it
// was changed. The entry's own file is the one listed (a name may carry
// more leading zeros than a writer's); its counterpart of the other kind
// has the writer's name.
bool CheckEntry(const FtIndex& index, const FtQueueEntry& entry, bool deletion) {
  const uint64_t id = entry.id;
  const BmStr update = deletion ? FtQueueUpdatePath(index, id) : entry.path;
  const BmStr removal = deletion ? entry.path : FtQueueDeletePath(index, id);
  // Taken since the listing: the thread has dealt with it.
  if (!PathExists(entry.path.Text())) return false;
  bool changed = false;
  if (SetEntryToStored(index, id, update, removal, deletion, &changed) != 0) {
    ClearThreadError();
    return false;
  }
  return changed;
}

// Under an application module the ids are records of object types, not
// files of the "objects" folder, and cannot be looked up by id alone.
bool CheckableByFile(FtTaskState* task, const FtIndex& index) {
  return index.database != nullptr &&
         task->application->settings.GetValue("APPLICATION-MODULE") == nullptr;
}

}  // namespace

void RecheckFtQueueDoc(const BmUrl& url) {
  FtTaskState* task = nullptr;
  FtIndex* index = nullptr;
  uint64_t id = 0;
  if (!FindFtQueueTarget(url, &task, &index, &id) || !CheckableByFile(task, *index)) return;
  int status = 0;
  {
    std::lock_guard<std::mutex> guard(task->lock);
    bool changed = false;
    status = SetEntryToStored(*index, id, FtQueueUpdatePath(*index, id),
                              FtQueueDeletePath(*index, id), false, &changed);
    // The thread may have found the queue empty since the save's entry.
    if (status == 0 && changed) task->pending = true;
  }
  if (status == 0) return;
  const BmStr line = StrConcat(
      BmStr::FromText("Unable to set the full-text queue entry of an unstored document: "),
      GetFailureText(status));
  WriteLogLine("", line.Text(), 255);
  ClearThreadError();
}

uint64_t CheckLeftFtQueue(FtTaskState* task, FtIndex* index) {
  if (!CheckableByFile(task, *index)) return 0;
  uint64_t changed = 0;
  for (const bool deletion : {true, false}) {
    std::vector<FtQueueEntry> entries;
    const BmStr& folder = deletion ? index->delQueueDirectory : index->queueDirectory;
    {
      std::lock_guard<std::mutex> guard(task->lock);
      if (FindFtQueueEntries(folder, {}, kFtMaxCheckedEntries, &entries) != 0) {
        ClearThreadError();
        continue;
      }
    }
    for (const FtQueueEntry& entry : entries) {
      if (!FtTaskShouldRun(task)) return changed;
      // One entry at a time, so that savers wait for one document at most.
      std::lock_guard<std::mutex> guard(task->lock);
      if (CheckEntry(*index, entry, deletion)) ++changed;
    }
  }
  if (changed != 0) {
    const BmStr line = StrConcat(
        StrConcatText("Full-text queue of ", index->directory),
        StrConcatText(": entries set to the stored documents after an unclean stop: ",
                      UIntToStr(changed)));
    WriteLogLine("", line.Text(), 255);
  }
  return changed;
}
