#include "fulltext/ft_open.h"

#include <algorithm>
#include <new>

#include "fulltext/ft_index.h"
#include "fulltext/ft_task.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"
#include "util/directory_tree.h"
#include "util/file_access.h"
#include "util/file_path.h"
#include "util/global_settings.h"

namespace {

BmStr Join(const BmStr& dir, const char* name) { return JoinPath(dir, BmStr::FromText(name)); }

// "FTI-CACHE-MB": megabytes of blocks each index keeps after reading them
// (0: none); absent or malformed, the index's default.
void SetReadCacheFromSettings(FtIndex* index) {
  int64_t megabytes = 0;
  if (GlobalSettings.GetInt("FTI-CACHE-MB", &megabytes) != 0) return;
  constexpr uint64_t kMostMegabytes = 1 << 20;  // a terabyte: beyond it, a typing slip
  index->SetReadCacheBudget(std::min(static_cast<uint64_t>(megabytes), kMostMegabytes) << 20);
}

// "FTI-VERSION" 3 makes new and restored files compact; without it they
// keep the fixed-width layout of version 2.
void SetFileVersionFromSettings(FtIndex* index) {
  int64_t version = 0;
  if (GlobalSettings.GetInt("FTI-VERSION", &version) != 0) return;
  if (version == FtIndex::kVersion) index->newFileVersion = FtIndex::kVersion;
}

// Steps 2 to 5 of the open on a new index object.
int OpenInto(FtIndex* index, const BmStr& storage_dir) {
  index->directory = Join(storage_dir, "ft");
  index->queueDirectory = Join(index->directory, "queue");
  index->delQueueDirectory = Join(index->directory, "del_queue");
  if (int status = MakeDirectoryChain(index->queueDirectory)) return status;
  if (int status = MakeDirectoryChain(index->delQueueDirectory)) return status;
  const BmStr path = Join(index->directory, "data.xft");
  if (PathExists(path.Text())) {
    index->blockSize = 0;
    index->nextWordId = 0;
    const int status = index->ReadIndexFile(path);
    if (status == 0 || status == 5 || status == 10) return status;
    if (index->Restore(path) == 0) return 0;
  }
  if (int status = index->CreateEmptyFile(path)) return status;
  index->needsRebuild = true;
  return 0;
}

}  // namespace

FtIndex* OwnFtIndex(XmDb* db) { return static_cast<FtIndex*>(db->ownFtIndex); }

int OpenFtIndex(XmDb* db) {
  InitFtWordVariants();
  if (db->spec == nullptr || db->registry == nullptr) return 4;  // no storage folder
  auto* index = new (std::nothrow) FtIndex();
  if (index == nullptr) return 5;
  index->database = db;
  SetFileVersionFromSettings(index);
  SetReadCacheFromSettings(index);
  if (int status = OpenInto(index, db->spec->GetStorageDirectory(*db->registry))) {
    delete index;
    return status;
  }
  db->ownFtIndex = index;
  return 0;
}

int FlushFtIndex(XmDb* db) {
  FtIndex* index = OwnFtIndex(db);
  if (index == nullptr) return 0;
  db->ownFtIndex = nullptr;
  // A directory that could not be written is restored at the next open;
  // only a file that would not close keeps the application from going on
  // to the other databases.
  int closed = 0;
  // Every change of the store since the start-up catch-up has its entry:
  // the next start reads only the folders changed after this.
  const int64_t now = FtStampNow();
  if (index->FlushAndCloseFile(&closed) == 0 && index->storeCaughtUp) WriteFtStamp(*index, now);
  delete index;
  return closed;
}
