/*
 * Walks one folder through a single interface, whether its entries come from a virtual mount or
 * from the host's disk services. OpenDirEnumeration chooses the source and records it in cursor,
 * which tells ReadNext where to read; Close resets both sources.
 */
#include "util/dir_enumeration.h"

#include "util/disk_services.h"
#include "util/zq_vfs_file_system.h"

int OpenDirEnumeration(DirEnumeration* enumeration, const BmStr& path) {
  enumeration->Close();
  if (ZqVFSFileSystem* vfs = GetVfsFileSystem()) {
    if (const ZqVfsMount* mount = vfs->FindMapping(path)) {
      // On failure cursor is still -1 with no disk record, so ReadNext reports the end.
      if (int status = vfs->ReadMappedDir(*mount, path, &enumeration->item_paths)) return status;
      enumeration->cursor = 0;
      return 0;
    }
  }
  const DiskServices& disk = GetDiskServices();
  if (disk.open_listing == nullptr) return 3;
  enumeration->cursor = -1;
  return disk.open_listing(path, &enumeration->disk_listing_);
}

int DirEnumeration::ReadNext(BmStr* full_path, BmFileInfo* info) {
  if (cursor < 0) {
    auto read = GetDiskServices().read_listing;
    if (disk_listing_ == nullptr || read == nullptr) return 4;
    return read(disk_listing_, full_path, info);
  }
  if (static_cast<uint64_t>(cursor) >= item_paths.count) return 4;
  // The cursor moves on before the item is examined, so a failing item is not met again.
  const BmStr& item = item_paths.At(static_cast<uint64_t>(cursor++));
  *full_path = item;
  ZqVFSFileSystem* vfs = GetVfsFileSystem();
  const ZqVfsMount* mount = vfs != nullptr ? vfs->FindMapping(item) : nullptr;
  if (mount == nullptr) return 20;  // the item left every mount
  return vfs->GetItemInfo(*mount, item, info);
}

void DirEnumeration::Close() {
  if (disk_listing_ != nullptr) {
    if (auto close = GetDiskServices().close_listing) close(disk_listing_);
    // Cleared so that a later Close, such as the destructor's, does not close the record twice.
    disk_listing_ = nullptr;
  }
  (void)item_paths.SetCount(0);  // shrinking to 0 cannot fail
  cursor = -1;
}
