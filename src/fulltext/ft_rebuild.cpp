// The start-up rebuild of an own index marked for it: without an
// application module every object document of the database's "objects"
// folder is indexed again, in name order (with one, the object types'
// records: ft_rebuild_types.cpp). The
// marker file "rebuild" holds the path of the document being indexed, so a
// rebuild that was stopped resumes there at the next start.
#include <chrono>
#include <cstring>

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
  DocOpenParams params;
  params.cachedRead = 1;
  DocLoadOptions options;
  XmDoc* doc = nullptr;
  if (FetchDoc(url, nullptr, params, options, &doc) != 0) {
    ClearThreadError();
    return 0;
  }
  if (WriteStringToFile(MarkerPath(*rebuild->index), url.path) != 0) ClearThreadError();
  const int status = IndexDocInFtIndex(rebuild->index, doc, static_cast<uint64_t>(id));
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

}  // namespace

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
    rebuild.base.scheme = BmStr::FromText("x-local");
    rebuild.base.host = index->database->name;
    rebuild.base.path = BmStr::FromText("objects");
    BmStr dir;
    if (int status = rebuild.base.ToFilePath(&dir)) return status;
    if (int status = RebuildFromDir(&rebuild, dir, 0)) return status;
  }
  const BmStr line =
      StrConcatText("Finished rebuilding FT index: ", UIntToStr(WallSeconds() - start));
  WriteLogLine("qarso", line.Text(), 255);
  if (PathExists(MarkerPath(*index).Text())) (void)RemoveFile(MarkerPath(*index).Text());
  ClearThreadError();
  return 0;
}
