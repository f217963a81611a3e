// DirEnumerator: a listing of one directory on disk, entry by entry.
//
// Entries come in the system's order, "." and ".." never among them. The
// record is also the shape of listings of other file systems (source marker
// other than -1), which their owners fill. One thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "base/bm_str.h"
#include "host/bm_file_info.h"
#include "platform/file_system.h"

class DirEnumerator {
 public:
  int64_t source = -1;  // -1: a disk listing
  BmStr directory;      // as given to Open

  // Starts the listing; the first entry is then pending. FilePath =
  // directory for 19 and 20 (an empty directory text gives 20).
  [[nodiscard]] int Open(const BmStr& dir);
  // 4 when no entry is pending. Otherwise full_path = the directory joined
  // with the entry's name, info (when given) filled, the next entry fetched
  // ahead, and 0.
  [[nodiscard]] int ReadNext(BmStr* full_path, BmFileInfo* info);
  void Close();

 private:
  void FetchNext();

  platform::DirListing listing_;
  bool pending_ = false;
  std::string entry_name_;
  platform::FileStatus entry_status_;
};

// Fills info from one entry's name and status.
void FindDataToFileInfo(const char* name, const platform::FileStatus& status, BmFileInfo* info);

// The calendar fields of seconds since 1970 UTC, weekday in the flags, no zone.
DateTime FileTimeToDateTime(int64_t seconds);
