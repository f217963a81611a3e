// DirEnumeration: a listing of one folder, on disk or in a mount of the
// virtual file system, entry by entry.
//
// A disk listing (cursor -1) comes from the host's listing in the system's
// order, "." and ".." left out. A mount's listing (cursor 0 and up) holds
// the item paths the virtual file system gave; each item's information is
// asked for as it is read. One thread at a time.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/owned_str_array.h"
#include "util/bm_file_info.h"

class DirEnumeration {
 public:
  DirEnumeration() = default;
  DirEnumeration(const DirEnumeration&) = delete;
  DirEnumeration& operator=(const DirEnumeration&) = delete;
  ~DirEnumeration() { Close(); }

  int64_t cursor = -1;
  OwnedStrArray item_paths;

  // 0 with the next entry's full path and information; 4 at the end; a
  // failure status (which also ends a listing for its callers).
  [[nodiscard]] int ReadNext(BmStr* full_path, BmFileInfo* info);
  void Close();

 private:
  friend int OpenDirEnumeration(DirEnumeration* enumeration, const BmStr& path);
  void* disk_listing_ = nullptr;  // the host's record while a disk listing is open
};

// Starts a listing of the folder: the mount that claims the path, else the
// disk. The enumeration is closed first.
[[nodiscard]] int OpenDirEnumeration(DirEnumeration* enumeration, const BmStr& path);
