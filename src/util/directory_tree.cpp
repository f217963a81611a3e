#include "util/directory_tree.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "util/dir_enumeration.h"
#include "util/disk_services.h"
#include "util/file_access.h"
#include "util/file_path.h"
#include "util/zq_vfs_file_system.h"

namespace {

// A folder made by someone else between the check and the creation is as
// good as one made here.
int MakeOneDirectory(const BmStr& path) {
  int status = MakeDirectory(path.Text());
  if (status == 9 && IsDirectoryPath(path.Text())) return 0;
  return status;
}

bool IsOnDisk(const BmStr& path) {
  ZqVFSFileSystem* vfs = GetVfsFileSystem();
  return vfs == nullptr || vfs->FindMapping(path) == nullptr;
}

// Reads the listing's entries into keep; a failure after the start only
// ends it, running out of memory does not.
template <typename Keep>
int ReadListing(const BmStr& dir, Keep keep) {
  DirEnumeration listing;
  if (int status = OpenDirEnumeration(&listing, dir)) return status;
  for (;;) {
    BmStr path;
    BmFileInfo info;
    if (listing.ReadNext(&path, &info) != 0) return 0;
    if (int status = keep(info)) return status;
  }
}

}  // namespace

int MakeDirectoryChain(const BmStr& path) {
  if (path.IsEmpty()) return 3;
  OwnedStrArray missing;  // the full path first, then its parents
  BmStr current = path;
  while (!IsDirectoryPath(current.Text())) {
    if (int status = AppendStringCopy(&missing, current)) return status;
    BmStr parent;
    if (int status = GetParentDirOf(current, &parent)) return status;
    current = std::move(parent);
  }
  for (uint64_t i = missing.count; i-- > 0;) {
    if (int status = MakeOneDirectory(missing.At(i))) return status;
  }
  return 0;
}

int ListDirectory(const BmStr& dir, int mode, OwnedStrArray* names) {
  (void)names->SetCount(0);  // shrinking to 0 cannot fail
  return ReadListing(dir, [mode, names](const BmFileInfo& info) {
    bool keep =
        mode == kListFolders ? info.isDirectory : (mode == kListFiles ? !info.isDirectory : true);
    return keep ? AppendStringCopy(names, info.name) : 0;
  });
}

void FreeFileInfoList(TArray<BmFileInfo*>* entries) {
  for (BmFileInfo* entry : *entries) delete entry;
  entries->Free();
}

int ListDirectoryEntries(const BmStr& dir, TArray<BmFileInfo*>* entries) {
  FreeFileInfoList(entries);
  int status = ReadListing(dir, [entries](const BmFileInfo& info) {
    auto* copy = new (std::nothrow) BmFileInfo(info);
    if (copy == nullptr) return 5;
    if (int appended = entries->Append(copy)) {
      delete copy;
      return appended;
    }
    return 0;
  });
  std::sort(entries->begin(), entries->end(), [](const BmFileInfo* a, const BmFileInfo* b) {
    return CompareDirEntryNames(&a->name, &b->name) < 0;
  });
  return status;
}

int CompareDirEntryNames(const BmStr* a, const BmStr* b) {
  uint64_t na = a != nullptr ? a->length : 0;
  uint64_t nb = b != nullptr ? b->length : 0;
  uint64_t n = std::min(na, nb);
  int c = n == 0 ? 0 : memcmp(a->data, b->data, n);  // memcmp compares unsigned bytes
  if (c == 0) c = na < nb ? -1 : (na > nb ? 1 : 0);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int DeleteDirectoryTree(const BmStr& dir) {
  // A link is not part of the tree it sits in: only the link goes.
  if (IsOnDisk(dir) && IsDiskSymbolicLink(dir)) return RemoveFile(dir.Text());
  OwnedStrArray names;
  if (int status = ListDirectory(dir, kListFiles, &names)) return status;
  for (uint64_t i = 0; i < names.count; ++i) {
    if (int status = RemoveFile(JoinPath(dir, names.At(i)).Text())) return status;
  }
  if (int status = ListDirectory(dir, kListFolders, &names)) return status;
  for (uint64_t i = 0; i < names.count; ++i) {
    if (int status = DeleteDirectoryTree(JoinPath(dir, names.At(i)))) return status;
  }
  return RemoveFile(dir.Text());
}
