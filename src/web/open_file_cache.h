// Open descriptors of static files, kept between requests.
//
// Serving a file costs a stat of its path and, for a file served lately,
// no open or close: the cache keeps up to kOpenFileCacheSize descriptors
// by path. Each lookup compares the path's stat (device, inode, size and
// modification time in ns) with what the descriptor was opened on; any
// difference (the file was replaced, grown, truncated or written) opens
// the path afresh, so an answer never mixes an old length with new bytes
// beyond what a write racing with the send itself can do.
//
// Threads: any; one lock guards the table, and a descriptor lives as long
// as the last request that holds its entry.
#pragma once

#include <cstdint>
#include <memory>

#include "base/bm_str.h"

inline constexpr uint64_t kOpenFileCacheSize = 64;

struct OpenStaticFile {
  OpenStaticFile() = default;
  OpenStaticFile(const OpenStaticFile&) = delete;
  OpenStaticFile& operator=(const OpenStaticFile&) = delete;
  ~OpenStaticFile();

  int fd = -1;
  uint64_t size = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t modifiedNs = 0;
};
using OpenStaticFileRef = std::shared_ptr<const OpenStaticFile>;

// The open file of a regular file's path: 0, or the errno of the stat or
// the open (nothing raised; the caller falls back or answers).
[[nodiscard]] int OpenCachedFile(const BmStr& path, OpenStaticFileRef* out);

// Forgets every entry (tests; a descriptor in use stays open until its
// request ends).
void ClearOpenFileCache();
uint64_t OpenFileCacheCount();
