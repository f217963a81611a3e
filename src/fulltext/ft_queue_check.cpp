// The queue entries an earlier process left, checked against the store
// before the thread applies them (ft_task.h, CheckLeftFtQueue).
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

// One entry, under the task lock: true when it was changed. The entry's
// own file is the one listed (a name may carry more leading zeros than a
// writer's); its counterpart of the other kind has the writer's name.
bool CheckEntry(const FtIndex& index, const FtQueueEntry& entry, bool deletion) {
  const uint64_t id = entry.id;
  const BmStr update = deletion ? FtQueueUpdatePath(index, id) : entry.path;
  const BmStr removal = deletion ? entry.path : FtQueueDeletePath(index, id);
  // Taken since the listing: the thread has dealt with it.
  if (!PathExists(entry.path.Text())) return false;
  StoredFtWords stored;
  if (ReadStoredFtWords(index, id, &stored) != 0) {
    ClearThreadError();
    return false;
  }
  if (!stored.exists) {
    if (deletion) return false;
    // A save that never stored: the document goes from the index.
    if (WriteStringToFile(removal, BmStr()) != 0 || RemoveFile(update.Text()) != 0) {
      ClearThreadError();
      return false;
    }
    return true;
  }
  if (!deletion) {
    std::vector<std::string> queued;
    if (ReadFtQueueFile(update, &queued) == 0 && queued == stored.words) return false;
    ClearThreadError();
  }
  // The stored text wins over the entry: the old words of a rewrite that
  // never stored, the document of a deletion that never removed it.
  if (WriteStringToFile(update, FtQueueText(stored.words)) != 0 ||
      (deletion && RemoveFile(removal.Text()) != 0)) {
    ClearThreadError();
    return false;
  }
  return true;
}

}  // namespace

uint64_t CheckLeftFtQueue(FtTaskState* task, FtIndex* index) {
  // Under an application module the ids are records of object types, not
  // files of the "objects" folder, and cannot be looked up by id alone.
  if (index->database == nullptr ||
      task->application->settings.GetValue("APPLICATION-MODULE") != nullptr) {
    return 0;
  }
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
