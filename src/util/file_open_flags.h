// The open modes and flags of every file open, on disk and in the virtual
// file system, which receives them unchanged.
//
// Creation from the flags: 0x1 alone creates a new file and fails (9) when
// it exists; 0x1 with 0x2 opens or creates; 0x1, 0x2 and 0x4 create or
// truncate; 0x4 without 0x1 truncates an existing file; otherwise an
// existing file is opened.
#pragma once

#include <cstdint>

enum FileOpenMode : int {
  kFileModeRead = 0,
  kFileModeReadWrite = 1,  // with kFileAppend: append only, no reading
};
enum FileOpenFlags : uint32_t {
  kFileCreate = 0x1,
  kFileOpenExisting = 0x2,  // implied when neither 0x1 nor 0x2 is given
  kFileTruncate = 0x4,      // with 0x1 alone: no effect
  kFileAppend = 0x8,        // starts at the end
  kFileReadCache = 0x10,    // 16 KB read cache
  kFileWriteCache = 0x20,   // 16 KB write cache; ignored with 0x10
  kFileTemporary = 0x40,    // no meaning on this platform
  kFileRandomAccess = 0x100,
  kFileNotIndexed = 0x200,  // no meaning on this platform
};
