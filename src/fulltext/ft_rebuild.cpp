// The start-up rebuild of an own index marked for it: without an
// application module every object document of the database's "objects"
// folder is indexed again, in name order (with one, the object types'
// records: ft_rebuild_types.cpp). The
// marker file "rebuild" holds the path of the first document of the batch
// being indexed, so a rebuild that was stopped resumes there at the next
// start.
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <set>

#include "app/xm_application.h"
#include "base/number_text.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "fulltext/ft_index.h"
#include "fulltext/ft_task.h"
#include "fulltext/ft_words.h"
#include "storage/object_doc_url.h"
#include "storage/xm_db.h"
#include "util/bm_file_info.h"
#include "util/bm_url.h"
#include "util/directory_tree.h"
#include "util/file_access.h"
#include "util/file_path.h"

namespace {

// Folders nest by the id's digits; a deeper tree is no object folder (or
// loops through links).
constexpr int kMaxFolderDepth = 16;
// The block cache of a rebuild's batch; a full cache is written out and
// the batch goes on.
constexpr uint64_t kFtRebuildCacheBytes = 32u << 20;

uint64_t WallSeconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
}

BmStr MarkerPath(const FtIndex& index) {
  return JoinPath(index.directory, BmStr::FromText("rebuild"));
}

struct DirRebuild {
  FtTaskState* task;
  FtIndex* index;
  BmStr resume;
  BmUrl base;
  bool marker = true;  // a rebuild names its document in the marker, a catch-up does not
  std::set<int64_t>* seen = nullptr;  // the ids of the files met, when given
  FtRebuildBatch batch{};
};

int IndexFile(DirRebuild* rebuild, const BmStr& path) {
  BmUrl url;
  url.host = rebuild->base.host;  // the scheme maps the path inside this database's folder
  if (int status = FilePathToUrlByScheme(path.Text(), "x-local", &url)) return status;
  if (!rebuild->resume.IsEmpty() && FtPathSortsBefore(url.path, rebuild->resume)) return 0;
  int64_t id = 0;
  if (GetObjectDocId(url, &id) != 0) {
    ClearThreadError();
    return 0;
  }
  if (rebuild->seen != nullptr) rebuild->seen->insert(id);
  DocOpenParams params;
  params.cachedRead = 1;
  DocLoadOptions options;
  XmDoc* doc = nullptr;
  if (FetchDoc(url, nullptr, params, options, &doc) != 0) {
    ClearThreadError();
    return 0;
  }
  int status = BeforeFtRebuildDoc(&rebuild->batch, rebuild->marker ? &url.path : nullptr);
  if (status == 0) status = IndexDocInFtIndex(rebuild->index, doc, static_cast<uint64_t>(id));
  if (!doc->Listed) doc->Release();
  return status;
}

int RebuildFromDir(DirRebuild* rebuild, const BmStr& dir, int depth) {
  if (depth > kMaxFolderDepth) return 0;
  TArray<BmFileInfo*> entries;
  if (ListDirectoryEntries(dir, &entries) != 0) {
    ClearThreadError();
    return 0;  // a folder that cannot be listed counts as empty
  }
  int status = 0;
  for (BmFileInfo* entry : entries) {
    if (!FtTaskShouldRun(rebuild->task)) {
      status = 2;
      break;
    }
    const BmStr path = JoinPath(dir, entry->name);
    status = entry->isDirectory ? RebuildFromDir(rebuild, path, depth + 1)
                                : IndexFile(rebuild, path);
    if (status != 0) break;
  }
  FreeFileInfoList(&entries);
  return status;
}

// Bounds of a stamp's text: 19 digits hold every int64 time.
constexpr uint64_t kMaxStampBytes = 19;
// File times come from a clock coarser than the wall clock and may lag it.
constexpr int64_t kStampMarginNs = 2'000'000'000;

BmStr StampPath(const FtIndex& index) {
  return JoinPath(index.directory, BmStr::FromText("stamp"));
}

// The folder's time of last change, or the largest time (changed) when it
// cannot be read.
int64_t ChangeTimeNs(const BmStr& path) {
  struct stat info {};
  if (stat(path.Text(), &info) != 0) return INT64_MAX;
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// The ids an old-style object folder holds ("NNNN": the ids NNNN00 to
// NNNN99), false for any other name.
bool FolderIdRange(const BmStr& name, int64_t* first, int64_t* count) {
  if (name.length < 4 || name.length > 8) return false;
  int64_t value = 0;
  for (uint64_t i = 0; i < name.length; ++i) {
    const char c = name.Text()[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *first = value * 100;
  *count = 100;
  return true;
}

// Documents the index holds in the folder's range but whose file is gone
// leave the index.
int DropVanished(FtIndex* index, const BmStr& name, const std::set<int64_t>& seen) {
  int64_t first = 0, count = 0;
  if (!FolderIdRange(name, &first, &count)) return 0;
  std::lock_guard<std::mutex> guard(index->lock);
  for (int64_t id = first; id < first + count; ++id) {
    if (seen.count(id) != 0) continue;
    std::vector<uint64_t> words;
    if (int status =
            index->CollectPairValues(index->docChunks, static_cast<uint64_t>(id), &words)) {
      return status;
    }
    if (words.empty()) continue;
    if (int status = index->DeleteDoc(static_cast<uint64_t>(id))) return status;
  }
  return 0;
}

// Only folders changed after since are read; the files of a changed
// folder are indexed again.
int CatchUpDir(DirRebuild* rebuild, const BmStr& dir, int depth, int64_t since, bool changed) {
  if (depth > kMaxFolderDepth) return 0;
  TArray<BmFileInfo*> entries;
  if (ListDirectoryEntries(dir, &entries) != 0) {
    ClearThreadError();
    return 0;
  }
  std::set<int64_t> seen;
  rebuild->seen = &seen;
  int status = 0;
  for (BmFileInfo* entry : entries) {
    if (!FtTaskShouldRun(rebuild->task)) {
      status = 2;
      break;
    }
    const BmStr path = JoinPath(dir, entry->name);
    if (entry->isDirectory) {
      if (ChangeTimeNs(path) <= since) continue;
      status = CatchUpDir(rebuild, path, depth + 1, since, true);
      rebuild->seen = &seen;
    } else if (changed) {
      status = IndexFile(rebuild, path);
    }
    if (status != 0) break;
  }
  rebuild->seen = nullptr;
  if (status == 0 && changed) status = DropVanished(rebuild->index, GetFileNameText(dir), seen);
  FreeFileInfoList(&entries);
  return status;
}

}  // namespace

int64_t FtStampNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec - kStampMarginNs;
}

int64_t ReadFtStamp(const FtIndex& index) {
  BmStr text;
  if (ReadFileToString(StampPath(index), &text) != 0) {
    ClearThreadError();
    return 0;
  }
  if (text.length == 0 || text.length > kMaxStampBytes) return 0;
  int64_t value = 0;
  for (uint64_t i = 0; i < text.length; ++i) {
    const char c = text.Text()[i];
    if (c < '0' || c > '9' || value > (INT64_MAX - (c - '0')) / 10) return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

void WriteFtStamp(const FtIndex& index, int64_t stamp) {
  if (stamp < 0) stamp = 0;
  const std::string text = std::to_string(stamp);
  if (ReplaceFileWithString(StampPath(index), BmStr::FromText(text.c_str())) != 0) {
    ClearThreadError();  // the next start reads more folders again
  }
}

int CatchUpFtIndex(FtTaskState* task, FtIndex* index, int64_t since) {
  if (index->database == nullptr) return 0;
  DirRebuild rebuild{task, index, BmStr(), BmUrl()};
  rebuild.marker = false;
  rebuild.batch.index = index;
  rebuild.base.scheme = BmStr::FromText("x-local");
  rebuild.base.host = index->database->name;
  rebuild.base.path = BmStr::FromText("objects");
  BmStr dir;
  if (int status = rebuild.base.ToFilePath(&dir)) return status;
  const int status = CatchUpDir(&rebuild, dir, 0, since, false);
  const int ended = EndFtRebuildBatch(&rebuild.batch);
  return status != 0 ? status : ended;
}

int BeforeFtRebuildDoc(FtRebuildBatch* batch, const BmStr* marker_path) {
  FtIndex* index = batch->index;
  if (index->InBatch() && batch->docs < kFtRebuildBatchDocs) {
    ++batch->docs;
    return 0;
  }
  if (int status = EndFtRebuildBatch(batch)) return status;
  if (marker_path != nullptr &&
      WriteStringToFile(JoinPath(index->directory, BmStr::FromText("rebuild")), *marker_path) !=
          0) {
    ClearThreadError();
  }
  std::lock_guard<std::mutex> guard(index->lock);
  if (int status = index->EmptyForRebuild()) return status;
  if (index->BeginBatch(kFtRebuildCacheBytes) != 0) {
    ClearThreadError();  // this document goes in on its own
    return 0;
  }
  batch->docs = 1;
  return 0;
}

int EndFtRebuildBatch(FtRebuildBatch* batch) {
  batch->docs = 0;
  if (batch->index == nullptr || !batch->index->InBatch()) return 0;
  std::lock_guard<std::mutex> guard(batch->index->lock);
  return batch->index->EndBatch();
}

bool FtPathSortsBefore(const BmStr& a, const BmStr& b) {
  const uint64_t n = a.length < b.length ? a.length : b.length;
  const int order = memcmp(a.Text(), b.Text(), n);
  return order < 0 || (order == 0 && a.length < b.length);
}

int IndexDocInFtIndex(FtIndex* index, XmDoc* doc, uint64_t id) {
  FtWordSet words;
  if (XmElem* top = doc->TopElem()) {
    if (int status = CollectDocFtText(&words, top)) return status;
  }
  std::vector<std::string> list(words.Words().begin(), words.Words().end());
  std::lock_guard<std::mutex> guard(index->lock);
  if (int status = index->EmptyForRebuild()) return status;
  return index->UpdateDoc(id, list);
}

int RebuildMarkedFtIndex(FtTaskState* task, FtIndex* index, const BmStr& resume) {
  if (index->database == nullptr) return 0;
  const uint64_t start = WallSeconds();
  if (task->application->settings.GetValue("APPLICATION-MODULE") != nullptr) {
    if (int status = RebuildFtIndexByObjectTypes(task, index, resume)) return status;
  } else {
    DirRebuild rebuild{task, index, resume, BmUrl()};
    rebuild.batch.index = index;
    rebuild.base.scheme = BmStr::FromText("x-local");
    rebuild.base.host = index->database->name;
    rebuild.base.path = BmStr::FromText("objects");
    BmStr dir;
    if (int status = rebuild.base.ToFilePath(&dir)) return status;
    const int status = RebuildFromDir(&rebuild, dir, 0);
    const int ended = EndFtRebuildBatch(&rebuild.batch);
    if (status != 0) return status;
    if (ended != 0) return ended;
  }
  const BmStr line =
      StrConcatText("Finished rebuilding FT index: ", UIntToStr(WallSeconds() - start));
  WriteLogLine("qarso", line.Text(), 255);
  if (PathExists(MarkerPath(*index).Text())) (void)RemoveFile(MarkerPath(*index).Text());
  ClearThreadError();
  return 0;
}
