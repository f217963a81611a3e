#include "xdb/xdb_storage.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/raise_error.h"
#include "base/status_code.h"
#include "base/t_file.h"
#include "base/t_win_file.h"
#include "base/thread_error.h"
#include "host/disk_files.h"
#include "util/file_open_flags.h"
#include "xdb/xdb_crash_points.h"
#include "xdb/xdb_format.h"
#include "xdb/xdb_index_def.h"
#include "xdb/xdb_row.h"

namespace {

// The free-space index orders data blocks by their free bytes.
int32_t CompareFreeBytes(const SortedPairArray* /*array*/, SortedPairArray::Key a,
                         SortedPairArray::Key b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// A catalog's own names are the element names of its form, usually a few
// hundred; the hash is never rehashed, so it is sized for a large form.
constexpr int64_t kCatalogNamesExpected = 1023;

// The most one system read call moves on Linux.
constexpr uint64_t kMaxReadCall = 0x7ffff000;

// The most of a file that is mapped for reading; blocks past it are read
// by system calls.
constexpr uint64_t kMaxFileMap = uint64_t{16} << 30;
// A file that grew past its mapping is mapped again once it grew by an
// eighth, and at least by this; blocks past the mapping are read by
// system calls until then, so that growth does not remap at every read.
constexpr uint64_t kMinFileMapGrowth = uint64_t{1} << 20;

}  // namespace

XdbStorage::XdbStorage(XmDb* db, XmForm* catalog_form)
    : XmCatalog(db, catalog_form), free_space(&CompareFreeBytes), names(kCatalogNamesExpected) {}

XdbStorage::~XdbStorage() {
  DropDataBlockCache();
  FreeIndexList();
  // Nothing to report to any more; the journals stay on disk for the next
  // open.
  (void)CloseJournals(false);
  (void)CloseFile();
}

BmStr XdbStorage::GetClassName() const { return BmStr::FromText("XdbStorage"); }

int XdbStorage::GetSize(uint64_t* count) {
  std::lock_guard<std::recursive_mutex> hold(catalog_lock_);
  *count = record_count;
  return 0;
}

bool XdbStorage::KnownSize(uint64_t* count) {
  std::lock_guard<std::recursive_mutex> hold(catalog_lock_);
  if (file == nullptr) return false;
  *count = record_count;
  return true;
}

int XdbStorage::EnsureFileOpen() {
  if (file != nullptr) return 0;
  if (!closed_by_commit) return 3;
  uint32_t flags = kFileOpenExisting | kFileNotIndexed;
  int status = OpenWin32FileStream(file_path, &file, kFileModeReadWrite, flags);
  uint64_t size = 0;
  std::vector<uint8_t> header(block_size, 0);
  bool same = status == 0 && file->GetStreamSize(&size) == 0 &&
              size == block_table.count * block_size && file->SetIOPos(0, 0) == 0 &&
              file->ReadExact(header.data(), block_size) == 0 && header == committed_header;
  if (!same) {
    (void)CloseFile();  // the check's answer is the one to report
    return RaiseError(StrConcatText("Catalog file changed since it was committed: ", file_path));
  }
  closed_by_commit = 0;
  committed_header.clear();
  return 0;
}

int XdbStorage::CloseFile() {
  DropFileMap();
  if (file == nullptr) return 0;
  TFile* closing = file;
  file = nullptr;
  int status = closing->Close();
  if (status != 0) closing->Release();  // a failed Close keeps the caller's reference
  return status;
}

// --- Block primitives ---

int XdbStorage::SeekBlock(uint64_t k) {
  if (int status = EnsureFileOpen()) return status;
  return file->SetIOPos(static_cast<int64_t>(k * block_size), 0);
}

int XdbStorage::ReadBlockBytes(uint64_t k, uint8_t* buffer, uint64_t n) {
  if (int status = EnsureFileOpen()) return status;
  auto* plain = dynamic_cast<TWinFile*>(file);
  if (plain == nullptr || plain->fd() < 0 || plain->pushed_back() != 0) {
    if (int status = SeekBlock(k)) return status;
    return file->ReadExact(buffer, n);
  }
  const uint64_t offset = k * block_size;
  if (MappedFor(plain->fd(), offset, offset + n)) {
    memcpy(buffer, file_map + offset, n);
    return 0;
  }
  // The same answers as a seek and a read: the errno's status, 7 when the
  // file ends first.
  uint64_t done = 0;
  while (done < n) {
    const uint64_t left = n - done;
    ssize_t got = ::pread(plain->fd(), buffer + done, left < kMaxReadCall ? left : kMaxReadCall,
                          static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return StatusFromErrno(errno);
    }
    if (got == 0) return kStatusEndOfData;
    done += static_cast<uint64_t>(got);
  }
  return 0;
}

bool XdbStorage::MappedFor(int fd, uint64_t offset, uint64_t end) {
  // The blocks of the table are the whole file (its length is checked at
  // the load and changes only with the table), so they are there to read.
  const uint64_t file_bytes = block_table.count * block_size;
  if (end < offset || end > file_bytes) return false;
  if (end <= file_map_bytes) return true;
  if (file_map_refused || end > kMaxFileMap) return false;
  if (file_map != nullptr &&
      file_bytes - file_map_bytes < std::max(file_map_bytes / 8, kMinFileMapGrowth)) {
    return false;
  }
  // Never past the file's end as it is now: a page there could not be read.
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size <= 0) return false;
  const uint64_t length =
      std::min({file_bytes, static_cast<uint64_t>(st.st_size), kMaxFileMap});
  if (end > length) return false;
  DropFileMap();
  void* mapped = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) {
    file_map_refused = 1;
    return false;
  }
  file_map = static_cast<uint8_t*>(mapped);
  file_map_bytes = length;
  return true;
}

void XdbStorage::DropFileMap() {
  if (file_map != nullptr) (void)munmap(file_map, file_map_bytes);
  file_map = nullptr;
  file_map_bytes = 0;
  file_map_refused = 0;
}

int XdbStorage::ReadBlockRun(uint64_t first, uint64_t n, uint8_t* buffer) {
  if (first == 0 || first >= block_table.count || n > block_table.count - first) return 3;
  return ReadBlockBytes(first, buffer, n * block_size);
}

int XdbStorage::WriteBlockRun(uint64_t first, uint64_t n, const uint8_t* buffer) {
  if (first >= block_table.count || n > block_table.count - first) return 3;
  for (uint64_t i = 0; i < n; ++i) {
    if (first + i != 0 && buffer[i * block_size] != kXdbBlockMarker) return 3;
  }
  if (int status = SeekBlock(first)) return status;
  uint64_t written = 0;
  file->status = file->Write(buffer, n * block_size, &written);
  if (file->status != 0) return file->status;
  blocks_written += n;
  XdbCrashPoint("block.written");
  return 0;
}

int XdbStorage::ReadBlock(uint64_t k, uint8_t type, uint8_t* buffer) {
  if (int status = ReadBlockRun(k, 1, buffer)) return status;
  return buffer[0] == kXdbBlockMarker && buffer[1] == type ? 0 : 3;
}

int XdbStorage::WriteBlock(uint64_t k, const uint8_t* buffer) {
  return WriteBlockRun(k, 1, buffer);
}

void XdbStorage::TakeFromRange(uint64_t index, uint64_t n) {
  XdbFreeRange& range = free_list[index];
  if (range.count == n) {
    free_list.Erase(index);
  } else {
    range.first += n;
    range.count -= n;
  }
  free_list_dirty = 1;
}

int XdbStorage::AllocBlocks(uint64_t n, uint64_t* first) {
  if (n == 0) return 3;
  for (uint64_t i = 0; i < free_list.count; ++i) {
    if (free_list[i].count < n) continue;
    *first = free_list[i].first;
    TakeFromRange(i, n);
    return 0;
  }
  uint64_t old_count = block_table.count;
  if (int status = EnsureFileOpen()) return status;
  if (int status = WriteJournalInit()) return status;
  if (int status = block_table.SetCountZeroed(old_count + n)) return status;
  if (int status = file->SetSize((old_count + n) * block_size)) {
    (void)block_table.SetCount(old_count);  // the table keeps the file's length
    return status;
  }
  *first = old_count;
  header_dirty = 1;
  return 0;
}

int XdbStorage::InsertFreeRange(uint64_t at, uint64_t first, uint64_t n) {
  bool joins_before = at > 0 && free_list[at - 1].first + free_list[at - 1].count == first;
  bool joins_after = at < free_list.count && free_list[at].first == first + n;
  if (joins_before) {
    free_list[at - 1].count += n;
    if (joins_after) {
      free_list[at - 1].count += free_list[at].count;
      free_list.Erase(at);
    }
  } else if (joins_after) {
    free_list[at].first = first;
    free_list[at].count += n;
  } else if (int status = free_list.InsertAt(at, XdbFreeRange{first, n})) {
    return status;
  }
  free_list_dirty = 1;
  return 0;
}

int XdbStorage::FreeBlocks(uint64_t first, uint64_t n) {
  uint64_t blocks = block_table.count;
  if (n == 0 || first == 0 || first > blocks || n > blocks - first) return 3;
  if (int status = EnsureFileOpen()) return status;
  uint64_t at = 0;
  while (at < free_list.count && free_list[at].first < first) ++at;
  // Blocks that are free already would be listed twice.
  if ((at > 0 && free_list[at - 1].first + free_list[at - 1].count > first) ||
      (at < free_list.count && free_list[at].first < first + n)) {
    return 3;
  }
  auto list_as_free = [&] {
    for (uint64_t k = first; k < first + n; ++k) block_table[k].used = 0;
    return InsertFreeRange(at, first, n);
  };
  if (first + n < blocks) return list_as_free();
  // The end of the file: a free range right before the blocks goes too.
  bool joins_last =
      free_list.count > 0 &&
      free_list[free_list.count - 1].first + free_list[free_list.count - 1].count == first;
  const uint64_t cut = joins_last ? free_list[free_list.count - 1].first : first;
  int status = 0;
  for (uint64_t k = cut; status == 0 && k < blocks; ++k) status = PreserveBlock(k);
  if (status == 0) status = FlushBlockJournal();
  DropFileMap();  // no mapped page may lie past the cut
  if (status == 0) status = file->SetSize(cut * block_size);
  // A file that cannot be cut now (a full disk refuses the journal) keeps
  // the blocks as free ones: the caller's change stands either way.
  if (status != 0) return list_as_free();
  first = cut;
  if (joins_last) {
    free_list.Erase(free_list.count - 1);
    free_list_dirty = 1;
  }
  block_table.EraseRange(first, blocks - first);
  header_dirty = 1;
  return 0;
}
