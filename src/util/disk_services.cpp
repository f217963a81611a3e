/*
 * Sends each single-entry disk operation to a hook in one shared table, and builds the recursive
 * copy and delete from those hooks. The tree operations gather a folder's names into lists and
 * close the listing before they touch the entries, so no listing stays open while they recurse.
 * The first failure ends a tree operation and is returned; entries already copied or deleted stay
 * that way.
 */
#include "util/disk_services.h"

#include <initializer_list>

#include "base/owned_str_array.h"
#include "util/file_path.h"

namespace {

constexpr int kNoService = 3;

// A folder's entries by name: real folders, links to folders, and the rest
// (files and links to files).
struct FolderEntries {
  OwnedStrArray folders;
  OwnedStrArray folder_links;
  OwnedStrArray others;
};

int ListDiskFolder(const BmStr& dir, FolderEntries* entries) {
  const DiskServices& disk = GetDiskServices();
  // Checked together before opening, since a listing that was opened must also be read and closed.
  if (disk.open_listing == nullptr || disk.read_listing == nullptr ||
      disk.close_listing == nullptr) {
    return kNoService;
  }
  void* listing = nullptr;
  if (int status = disk.open_listing(dir, &listing)) return status;
  int status = 0;
  for (;;) {
    BmStr path;
    BmFileInfo info;
    if (disk.read_listing(listing, &path, &info) != 0) break;  // the end, or a failure
    OwnedStrArray* list = &entries->others;
    if (info.isDirectory) {
      // Asked just for entries reported as folders, so a link to a file lands in others.
      list = IsDiskSymbolicLink(path) ? &entries->folder_links : &entries->folders;
    }
    // A failed append leaves the loop instead of returning, so that the listing is still closed
    // below.
    status = AppendStringCopy(list, info.name);
    if (status != 0) break;
  }
  disk.close_listing(listing);
  return status;
}

int DeleteEntry(const BmStr& path) {
  auto fn = GetDiskServices().delete_entry;
  return fn != nullptr ? fn(path) : kNoService;
}

}  // namespace

DiskServices& GetDiskServices() {
  // Built on the first call; callers get a reference, so hooks set through it are seen by later
  // calls.
  static DiskServices services;
  return services;
}

int OpenDiskFile(const BmStr& path, TFile** out, int mode, uint32_t flags) {
  *out = nullptr;
  auto fn = GetDiskServices().open_file;
  return fn != nullptr ? fn(path, out, mode, flags) : kNoService;
}

int GetDiskFileInfo(const BmStr& path, BmFileInfo* info) {
  auto fn = GetDiskServices().get_file_info;
  return fn != nullptr ? fn(path, info) : kNoService;
}

bool IsDiskDirectory(const BmStr& path) {
  auto fn = GetDiskServices().is_directory;
  return fn != nullptr && fn(path);
}

bool IsDiskSymbolicLink(const BmStr& path) {
  auto fn = GetDiskServices().is_symbolic_link;
  return fn != nullptr && fn(path);
}

int ReplaceDiskFile(const BmStr& source, const BmStr& target) {
  auto fn = GetDiskServices().replace_file;
  return fn != nullptr ? fn(source, target) : kNoService;
}

int CreateDiskDirectory(const BmStr& path) {
  auto fn = GetDiskServices().create_directory;
  return fn != nullptr ? fn(path) : kNoService;
}

int MoveFileTree(const BmStr& source, const BmStr& target) {
  auto fn = GetDiskServices().move_entry;
  return fn != nullptr ? fn(source, target) : kNoService;
}

int CopyFileTree(const BmStr& source, const BmStr& target) {
  if (!IsDiskDirectory(source)) {
    auto fn = GetDiskServices().copy_file;
    return fn != nullptr ? fn(source, target) : kNoService;
  }
  FolderEntries entries;
  if (int status = ListDiskFolder(source, &entries)) return status;
  // An existing target folder is merged into: its entries with other names stay.
  if (!IsDiskDirectory(target)) {
    if (int status = CreateDiskDirectory(target)) return status;
  }
  for (const OwnedStrArray* list : {&entries.others, &entries.folders}) {
    for (uint64_t i = 0; i < list->count; ++i) {
      const BmStr& name = list->At(i);
      if (int status = CopyFileTree(JoinPath(source, name), JoinPath(target, name))) return status;
    }
  }
  return 0;
}

int DeleteFileTree(const BmStr& path) {
  // The link test comes first: a link to a folder must be removed itself, not listed and emptied.
  if (IsDiskSymbolicLink(path) || !IsDiskDirectory(path)) return DeleteEntry(path);
  FolderEntries entries;
  if (int status = ListDiskFolder(path, &entries)) return status;
  for (const OwnedStrArray* list : {&entries.others, &entries.folder_links}) {
    for (uint64_t i = 0; i < list->count; ++i) {
      if (int status = DeleteEntry(JoinPath(path, list->At(i)))) return status;
    }
  }
  for (uint64_t i = 0; i < entries.folders.count; ++i) {
    if (int status = DeleteFileTree(JoinPath(path, entries.folders.At(i)))) return status;
  }
  // Last, because the hook takes only an empty folder: with file a and subfolder b holding c, the
  // order is a, b/c, b, then path.
  return DeleteEntry(path);
}
