#include <errno.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/bm_error_info.h"
#include "base/t_file.h"
#include "base/t_win_file.h"
#include "base/thread_error.h"
#include "ft_bytes.h"
#include "storage/store_lock.h"
#include "fulltext/ft_index.h"
#include "util/file_access.h"
#include "util/file_path.h"

namespace {

constexpr uint64_t kHeaderReadSize = 2048;
constexpr char kMagic[] = "XMFT";
// ParseHeader's answers for a file of an older version, which is replaced,
// and for one that was not closed cleanly, which is restored.
constexpr int kFtOldVersion = -1;
constexpr int kFtOpenFlagSet = -2;

// The exclusive lock of an open index file, held until its descriptor is
// closed. Streams that are no disk files (a virtual file system's) have no
// descriptor to lock and are taken as they are.
int LockIndexFile(TFile* file, const BmStr& path) {
  auto* disk = dynamic_cast<TWinFile*>(file);
  if (disk == nullptr) return 0;
  while (flock(disk->fd(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return StatusFromErrno(errno);
    struct stat info {};
    const int holder = fstat(disk->fd(), &info) == 0 ? FindFlockHolder(info.st_dev, info.st_ino) : 0;
    // Another process's index is refused naming its holder (the log says
    // so); a second opener in this process keeps its old answer.
    if (holder > 0 && holder != getpid()) return RefuseStoreInUse(path.Text(), holder);
    const std::string text = std::string("The full-text index file is open elsewhere: ") +
                             path.Text();
    if (BmErrorInfo* error = GetThreadError(10)) error->message = BmStr::FromText(text.c_str());
    return 10;
  }
  return 0;
}

}  // namespace

int FtFormatFault(const char* what, uint64_t number) {
  const std::string text =
      std::string("Invalid full-text index file: ") + what + " " + std::to_string(number);
  if (BmErrorInfo* error = GetThreadError(13)) error->message = BmStr::FromText(text.c_str());
  return 13;
}

FtIndex::FtIndex() = default;

FtIndex::~FtIndex() { CloseStream(); }

void FtIndex::CloseStream() {
  // An open batch ends unwritten, as a stop would end it.
  batch_ = false;
  cache_.clear();
  freshBlocks_.clear();
  batchWords_.clear();
  DropReadCache();
  if (file == nullptr) return;
  TFile* closing = file;
  file = nullptr;
  if (closing->Close() != 0) closing->Release();  // a failed Close keeps the caller's reference
}

int FtIndex::ReadIndexFile(const BmStr& path) {
  const int status = OpenAndRead(path);
  if (status != 0) CloseStream();
  return status;
}

int FtIndex::OpenLocked(const BmStr& path, bool create) {
  CloseStream();
  const uint32_t flags = create ? kFileCreate | kFileOpenExisting : kFileOpenExisting;
  if (int status = OpenFileStream(path, &file, kFileModeReadWrite, flags)) return status;
  const int status = LockIndexFile(file, path);
  if (status != 0) CloseStream();
  return status;
}

int FtIndex::OpenAndRead(const BmStr& path) {
  if (int status = OpenLocked(path, false)) return status;
  uint64_t size = 0;
  if (int status = file->GetSize64(&size)) return status;
  uint8_t header[kHeaderReadSize];
  const uint64_t n = size < kHeaderReadSize ? size : kHeaderReadSize;
  if (int status = file->SetIOPos(0, 0)) return status;
  if (n != 0) {
    if (int status = file->ReadExact(header, n)) return status;
  }
  uint32_t first = 0;
  const int status = ParseHeader(header, n, size, &first);
  if (status == kFtOldVersion) {
    CloseStream();
    // The opener builds a new index in its place.
    (void)RemoveFile(path.Text());
    return 3;
  }
  if (status == kFtOpenFlagSet) {
    // The writer stopped amid its changes: chunks may be ahead of the
    // directory and of the header's next word id.
    if (BmErrorInfo* error = GetThreadError(3)) {
      error->message = BmStr::FromText("The full-text index was not closed cleanly");
    }
    return 3;
  }
  if (status != 0) return status;
  buffer.assign(blockSize, 0);
  if (int status = LoadChunkDirectory(first)) return status;
  if (!postingChunks.blocks.empty() && blocks[postingChunks.blocks.back()].maxKey >= nextWordId) {
    return FtFormatFault("word id not below the next word id in block",
                         postingChunks.blocks.back());
  }
  return WriteHeader(1);
}

int FtIndex::ParseHeader(const uint8_t* bytes, uint64_t length, uint64_t file_size,
                         uint32_t* first) {
  FtByteReader in{bytes, length};
  if (!in.Has(4)) return 7;
  if (memcmp(bytes, kMagic, 4) != 0) return FtFormatFault("no magic at offset", 0);
  in.pos = 4;
  uint64_t version = 0, size = 0, count = 0, used = 0;
  if (!in.Read(4, &version)) return 7;
  if (version < kOldVersion) return kFtOldVersion;
  if (version > kVersion) return FtFormatFault("unknown version", version);
  if (!in.Read(4, &size) || !in.Read(4, &count)) return 7;
  if (size < kMinBlockSize || size > kMaxBlockSize)
    return FtFormatFault("unusable block size", size);
  if (size * count != file_size)
    return FtFormatFault("file size is not the block count times the block size", size);
  blockSize = static_cast<uint32_t>(size);
  this->version = static_cast<uint32_t>(version);
  SetBlockCount(count);
  if (!in.Read(4, &used)) return 7;
  if (used > count) return FtFormatFault("used blocks above the block count", used);
  uint64_t fields[4];
  for (uint64_t& field : fields) {
    if (!in.Read(4, &field)) return 7;
  }
  uint64_t flag = 0;
  if (!in.Read(1, &flag)) return 7;
  usedBlockCount = static_cast<uint32_t>(used);
  reservedCounter1 = static_cast<uint32_t>(fields[0]);
  reservedCounter2 = static_cast<uint32_t>(fields[1]);
  nextWordId = static_cast<uint32_t>(fields[2]);
  *first = static_cast<uint32_t>(fields[3]);
  return flag != 0 ? kFtOpenFlagSet : 0;
}

int FtIndex::CreateEmptyFile(const BmStr& path) {
  // Cut only once the lock is held: the file may be another opener's.
  if (int status = OpenLocked(path, true)) return status;
  if (int status = file->SetSize64(0)) {
    CloseStream();
    return status;
  }
  version = newFileVersion;
  blockSize = CompactPairs() ? kCompactBlockSize : kNewBlockSize;
  blocks.assign(1, FtBlockRec{});
  blocks[0].kind = kFtHeaderBlock;
  usedBlockCount = 1;
  reservedCounter1 = 0;
  reservedCounter2 = 0;
  nextWordId = 0;
  wordChunks.blocks.clear();
  postingChunks.blocks.clear();
  docChunks.blocks.clear();
  directoryChain.clear();
  directoryDirty = true;
  buffer.assign(blockSize, 0);
  return 0;
}

int FtIndex::EmptyForRebuild() {
  if (!emptyBeforeRebuild) return 0;
  if (int status = CreateEmptyFile(JoinPath(directory, BmStr::FromText("data.xft")))) return status;
  emptyBeforeRebuild = false;
  return 0;
}

int FtIndex::FlushAndCloseFile(int* closed_status) {
  if (closed_status != nullptr) *closed_status = 0;
  if (file == nullptr) return 0;
  int status = 0;
  if (batch_) {
    status = WriteOutCache();
    batch_ = false;
    cache_.clear();
    freshBlocks_.clear();
  }
  while (status == 0 && directoryDirty) status = WriteChunkDirectory();
  if (status == 0) status = WriteHeader(0);
  TFile* closing = file;
  file = nullptr;
  const int closed = closing->Close();
  if (closed != 0) closing->Release();  // a failed Close keeps the caller's reference
  if (closed_status != nullptr) *closed_status = closed;
  return status != 0 ? status : closed;
}

int FtIndex::WriteHeader(uint8_t open_flag) {
  uint8_t* out = buffer.data();
  memset(out, 0, blockSize);
  memcpy(out, kMagic, 4);
  FtPut32(out + 4, version);
  FtPut32(out + 8, blockSize);
  FtPut32(out + 12, blocks.size());
  FtPut32(out + 16, usedBlockCount);
  FtPut32(out + 20, reservedCounter1);
  FtPut32(out + 24, reservedCounter2);
  FtPut32(out + 28, nextWordId);
  FtPut32(out + 32, directoryChain.empty() ? 0 : directoryChain.front());
  out[36] = open_flag;
  return WriteBlock(0);
}

void FtIndex::SetBlockCount(uint64_t count) { blocks.resize(count); }

int FtIndex::AllocateBlock(uint32_t kind, uint32_t* block) {
  uint64_t found = 0;
  if (usedBlockCount == blocks.size()) {
    found = blocks.size();
    if (found >= UINT32_MAX) return 3;  // block numbers are 32 bits wide
    blocks.emplace_back();
    if (int status = file->SetSize64((found + 1) * blockSize)) {
      blocks.pop_back();
      return status;
    }
  } else {
    for (found = 1; found < blocks.size() && blocks[found].kind != kFtFreeBlock; ++found) {
    }
    if (found == blocks.size()) return 3;  // the used count disagrees with the kinds
  }
  if (batch_) freshBlocks_.insert(static_cast<uint32_t>(found));
  blocks[found] = FtBlockRec{};
  blocks[found].kind = kind;
  ++usedBlockCount;
  directoryDirty = true;
  *block = static_cast<uint32_t>(found);
  return 0;
}

int FtIndex::FreeBlock(uint32_t block) {
  if (block == 0 || block >= blocks.size() || blocks[block].kind == kFtFreeBlock) return 3;
  if (batch_) {
    // The block's content on disk may be all that holds pairs a split moved
    // to a block still in the cache: the cache goes out first.
    if (int status = WriteOutCache()) return status;
    cache_.erase(block);
  }
  --usedBlockCount;
  ++stats.blocksFreed;
  directoryDirty = true;
  WroteToFile(block, nullptr, blockSize, false);
  if (block + 1 == blocks.size()) {
    blocks.pop_back();
    return file->SetSize64(static_cast<uint64_t>(blocks.size()) * blockSize);
  }
  blocks[block].kind = kFtFreeBlock;
  blocks[block].usedBytes = 0;
  // A rebuild of the directory classifies blocks by their first byte: the
  // old chunk must not come back from here.
  if (int status = file->SetIOPos(static_cast<int64_t>(block) * blockSize, 0)) return status;
  const uint8_t kind = kFtFreeBlock;
  uint64_t count = 0;
  ++stats.blockWrites;
  return file->Write(&kind, 1, &count);
}

int FtIndex::ReadBlock(uint32_t block) {
  if (batch_) {
    auto found = cache_.find(block);
    if (found != cache_.end()) {
      ++stats.cacheHits;
      memcpy(buffer.data(), found->second.bytes.get(), blockSize);
      return 0;
    }
  }
  if (!ReadCached(block)) {
    if (int status = file->SetIOPos(static_cast<int64_t>(block) * blockSize, 0)) return status;
    ++stats.blockReads;
    if (int status = file->ReadExact(buffer.data(), blockSize)) return status;
    KeepRead(block);
  }
  return batch_ ? CacheBlock(block, false) : 0;
}

int FtIndex::WriteBlock(uint32_t block) {
  if (batch_) return CacheBlock(block, true);
  return WriteToDisk(block, buffer.data(), blockSize);
}

int FtIndex::WriteDirectoryAndHeader() {
  while (directoryDirty) {
    if (int status = WriteChunkDirectory()) return status;
  }
  return WriteHeader(1);
}
