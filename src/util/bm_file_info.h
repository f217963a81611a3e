// BmFileInfo: what a file listing or a file query tells about one entry,
// from disk or from a mount of the virtual file system.
//
// Times stay in UTC: the calendar fields of the file time, milliseconds
// dropped, the weekday in the low three bits of the flags and no zone.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/date_time.h"

struct BmFileInfo {
  BmStr name;
  bool isDirectory = false;
  DateTime created;
  DateTime modified;
  uint64_t size = 0;
};
