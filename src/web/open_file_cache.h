// Open descriptors of static files, kept between requests.
//
// Serving a file costs a stat of its path and, for a file served lately,
// no open or close: the cache keeps up to kOpenFileCacheSize descriptors
// by path. Each lookup compares the path's stat (device, inode, size and
// modification time in ns) with what the descriptor was opened on; any
// difference (the file was replaced, grown, truncated or written) opens
// the path afresh, so an answer never mixes an old length with new bytes
// beyond what a write racing with the send itself can do. That stat is
// the only look a request takes at its file: the entry carries the
// modification time and its Last-Modified text as well. A small file
// (up to kKeptFileBytes) whose time lies a while back also keeps its bytes
// in the entry, read once: a later write gives it a new time, which the
// stat sees. A file written just now is read for every answer, since a
// second write within the file system's clock tick would keep its time.
//
// Threads: any; one lock guards the table, and a descriptor lives as long
// as the last request that holds its entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/bm_str.h"
#include "base/date_time.h"

inline constexpr uint64_t kOpenFileCacheSize = 64;
inline constexpr uint64_t kKeptFileBytes = 16384;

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
  DateTime modified;          // whole seconds, UTC
  char modifiedText[40] = {};  // IMF-fixdate of modified
  // The file's bytes once kept (set once, then only read), or null.
  const std::string* Kept() const { return kept.load(std::memory_order_acquire); }
  mutable std::atomic<const std::string*> kept{nullptr};
};
using OpenStaticFileRef = std::shared_ptr<const OpenStaticFile>;

// The open file of a regular file's path: 0, or the errno of the stat or
// the open (EISDIR for a folder or another file that is not regular;
// nothing raised, the caller falls back or answers).
[[nodiscard]] int OpenCachedFile(const BmStr& path, OpenStaticFileRef* out);

// Forgets every entry (tests; a descriptor in use stays open until its
// request ends).
void ClearOpenFileCache();
uint64_t OpenFileCacheCount();
