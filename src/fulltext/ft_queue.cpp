/*
 * Keeps the queue of documents waiting for indexing as files, one per document and kind of change,
 * named by the document's id. Saves and deletions write an entry under the task's lock and then
 * set its pending flag; the other functions list a queue folder, turn file names back into ids and
 * read the words again. An update entry holds one word per line, while a deletion entry is empty
 * because its name says enough.
 */
#include "fulltext/ft_queue.h"

#include <algorithm>
#include <cstring>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/number_text.h"
#include "base/thread_error.h"
#include "documents/xm_doc.h"
#include "fulltext/ft_index.h"
#include "fulltext/ft_task.h"
#include "fulltext/ft_words.h"
#include "storage/object_doc_url.h"
#include "util/bm_file_info.h"
#include "util/dir_enumeration.h"
#include "util/file_access.h"
#include "util/file_path.h"

namespace {

constexpr char kSuffix[] = ".xts";
constexpr uint64_t kSuffixLength = sizeof(kSuffix) - 1;
// The largest number of 19 digits is just below 10^19, and 64 bits hold up to about 1.8 * 10^19.
constexpr uint64_t kMaxIdDigits = 19;

// Each word ends with "\r\n", which ReadFtQueueFile takes off again.
template <typename Words>
BmStr WordLines(const Words& words) {
  std::string text;
  for (const std::string& word : words) text.append(word).append("\r\n");
  BmStr out;
  if (out.AssignBytes(text.data(), text.size()) != 0) return BmStr();
  return out;
}

}  // namespace

// False means there is nothing to queue for, which the callers treat as success. The outputs count
// only after true: an early return leaves some of them unset.
bool FindFtQueueTarget(const BmUrl& url, FtTaskState** task, FtIndex** index, uint64_t* id) {
  *task = CurrentFtTaskState();
  if (*task == nullptr) return false;
  int64_t value = 0;
  if (GetObjectDocId(url, &value) != 0) return false;
  XmApplication* app = GetCurrentApplication();
  *index = app != nullptr ? static_cast<FtIndex*>(app->FindDbFtIndex(url.host)) : nullptr;
  *id = static_cast<uint64_t>(value);
  return *index != nullptr;
}

BmStr FtQueueText(const std::vector<std::string>& words) { return WordLines(words); }

BmStr FtQueueFileName(uint64_t id) { return StrConcat(UIntToStr(id, 6), BmStr::FromText(kSuffix)); }

// The path depends on the id alone, so a later save of the same document goes to the same file.
BmStr FtQueueUpdatePath(const FtIndex& index, uint64_t id) {
  return JoinPath(index.queueDirectory, FtQueueFileName(id));
}

BmStr FtQueueDeletePath(const FtIndex& index, uint64_t id) {
  return JoinPath(index.delQueueDirectory, FtQueueFileName(id));
}

// "000123.xts" gives 123. Other names are refused and leave *id as it was.
bool ParseFtQueueFileName(const BmStr& name, uint64_t* id) {
  // Refuses a bare ".xts" and keeps the subtraction below from wrapping.
  if (name.length <= kSuffixLength) return false;
  const uint64_t digits = name.length - kSuffixLength;
  if (digits > kMaxIdDigits || memcmp(name.Text() + digits, kSuffix, kSuffixLength) != 0) {
    return false;
  }
  uint64_t value = 0;
  for (uint64_t i = 0; i < digits; ++i) {
    const char c = name.Text()[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');  // 19 digits cannot wrap
  }
  *id = value;
  return true;
}

// Returns the first entry in listing order whose full path is not in skip. When none is left, the
// listing's own status comes back. *id counts only with status 0, since a skipped entry has
// already written it.
int FindNextFtQueueEntry(const BmStr& folder, const std::vector<std::string>& skip, BmStr* path,
                         uint64_t* id) {
  DirEnumeration listing;
  if (int status = OpenDirEnumeration(&listing, folder)) return status;
  BmStr full;
  BmFileInfo info;
  for (;;) {
    const int status = listing.ReadNext(&full, &info);
    if (status != 0) return status;
    if (info.isDirectory) continue;
    if (!ParseFtQueueFileName(GetFileNameText(full), id)) continue;
    if (std::find(skip.begin(), skip.end(), std::string(full.Text(), full.length)) != skip.end()) {
      continue;
    }
    *path = full;
    return 0;
  }
}

int FindFtQueueEntries(const BmStr& folder, const std::vector<std::string>& skip, size_t max,
                       std::vector<FtQueueEntry>* entries) {
  entries->clear();
  DirEnumeration listing;
  if (int status = OpenDirEnumeration(&listing, folder)) return status;
  BmStr full;
  BmFileInfo info;
  while (entries->size() < max) {
    const int status = listing.ReadNext(&full, &info);
    // The listing's end is a success once something was found; an empty result returns the 4
    // itself, so a caller can tell the two apart.
    if (status == 4 && !entries->empty()) break;
    if (status != 0) return status;
    uint64_t id = 0;
    if (info.isDirectory || !ParseFtQueueFileName(GetFileNameText(full), &id)) continue;
    if (std::find(skip.begin(), skip.end(), std::string(full.Text(), full.length)) != skip.end()) {
      continue;
    }
    entries->push_back(FtQueueEntry{full, id});
  }
  return 0;
}

// On failure, lines may already hold the words read so far.
int ReadFtQueueFile(const BmStr& path, std::vector<std::string>* lines) {
  lines->clear();
  BmFileInfo info;
  if (int status = GetFileInfo(path, &info)) return status;
  if (info.size > kFtMaxQueueFileBytes) {
    return RaiseError(StrConcatText("Full-text queue file is too large: ", path));
  }
  BmStr text;
  if (int status = ReadFileToString(path, &text)) return status;
  // The file may have grown between the size query and the read, so the limit is checked on the
  // bytes received too.
  if (text.length > kFtMaxQueueFileBytes) {
    return RaiseError(StrConcatText("Full-text queue file is too large: ", path));
  }
  const char* at = text.Text();
  const char* end = at + text.length;
  while (at < end) {
    const char* stop = static_cast<const char*>(memchr(at, '\n', static_cast<size_t>(end - at)));
    const char* line_end = stop != nullptr ? stop : end;
    uint64_t length = static_cast<uint64_t>(line_end - at);
    if (length > 0 && at[length - 1] == '\r') --length;
    // An empty line ends the list, and whatever follows it is ignored.
    if (length == 0) break;
    if (lines->size() >= kFtMaxDocWords) {
      return RaiseError(StrConcatText("Full-text queue file has too many words: ", path));
    }
    lines->emplace_back(at, length);
    // A last line without '\n' still counts, and then ends the loop.
    at = stop != nullptr ? stop + 1 : end;
  }
  return 0;
}

// 0 does not prove that an entry was written: a document without a target, without a top element
// or with too many words is passed over.
int QueueDocFtUpdate(XmDoc* doc) {
  FtTaskState* task = nullptr;
  FtIndex* index = nullptr;
  uint64_t id = 0;
  if (!FindFtQueueTarget(doc->Url, &task, &index, &id)) return 0;
  XmElem* top = doc->TopElem();
  if (top == nullptr) return 0;
  FtWordSet words;
  if (int status = CollectDocFtText(&words, top)) return status;
  // The same limit as in ReadFtQueueFile, which would refuse a longer file.
  if (words.Count() > kFtMaxDocWords) return 0;
  const BmStr text = WordLines(words.Words());
  const BmStr path = FtQueueUpdatePath(*index, id);
  // The words are collected before the lock is taken, so it is held just for the write and the
  // flag.
  std::lock_guard<std::mutex> guard(task->lock);
  if (int status = WriteStringToFile(path, text)) return status;
  // Set after the write and under the same lock: whoever sees the flag under that lock finds the
  // file in place.
  task->pending = true;
  return 0;
}

int QueueDocFtDelete(const BmUrl& url) {
  FtTaskState* task = nullptr;
  FtIndex* index = nullptr;
  uint64_t id = 0;
  if (!FindFtQueueTarget(url, &task, &index, &id)) return 0;
  const BmStr path = FtQueueDeletePath(*index, id);
  const BmStr update = FtQueueUpdatePath(*index, id);
  std::lock_guard<std::mutex> guard(task->lock);
  // The deletion is written before the update is removed, so a failed write leaves the pending
  // update untouched.
  if (int status = WriteStringToFile(path, BmStr())) return status;
  // The thread applies deletions before updates: a pending update of the
  // same document would index it again after its deletion.
  if (PathExists(update.Text())) (void)RemoveFile(update.Text());
  task->pending = true;
  return 0;
}
