// The read cache: the blocks the index read last, whole and equal to the
// file's, so that queries repeating the same chunks read the file once.
#include <cstring>
#include <new>

#include "fulltext/ft_index.h"

void FtIndex::SetReadCacheBudget(uint64_t bytes) {
  readBudget_ = bytes;
  DropReadCache();
}

void FtIndex::DropReadCache() {
  readCache_.clear();
  readAge_.clear();
}

const uint8_t* FtIndex::ReadCachedView(uint32_t block) {
  auto found = readCache_.find(block);
  if (found == readCache_.end()) return nullptr;
  ++stats.readCacheHits;
  readAge_.splice(readAge_.begin(), readAge_, found->second.age);
  return found->second.bytes.get();
}

bool FtIndex::ReadCached(uint32_t block) {
  const uint8_t* kept = ReadCachedView(block);
  if (kept == nullptr) return false;
  memcpy(buffer.data(), kept, blockSize);
  return true;
}

void FtIndex::KeepRead(uint32_t block) {
  const uint64_t most = blockSize == 0 ? 0 : readBudget_ / blockSize;
  if (most == 0) return;
  std::unique_ptr<uint8_t[]> bytes;
  if (readCache_.size() >= most) {
    // The least recently read block gives its memory to this one.
    auto oldest = readCache_.find(readAge_.back());
    bytes = std::move(oldest->second.bytes);
    readCache_.erase(oldest);
    readAge_.pop_back();
  } else {
    bytes.reset(new (std::nothrow) uint8_t[blockSize]);
    if (bytes == nullptr) return;  // no copy kept: the next read goes to the file
  }
  memcpy(bytes.get(), buffer.data(), blockSize);
  readAge_.push_front(block);
  readCache_.emplace(block, ReadCachedBlock{std::move(bytes), readAge_.begin()});
}

void FtIndex::WroteToFile(uint32_t block, const uint8_t* bytes, uint64_t count, bool ok) {
  if (readCache_.empty() || blockSize == 0) return;
  const uint64_t end = block + (count + blockSize - 1) / blockSize;
  for (uint64_t b = block; b < end; ++b) {
    auto found = readCache_.find(static_cast<uint32_t>(b));
    if (found == readCache_.end()) continue;
    const uint64_t offset = (b - block) * blockSize;
    if (ok && count - offset >= blockSize) {
      memcpy(found->second.bytes.get(), bytes + offset, blockSize);
    } else {
      // A failed or partial write: what the file holds is not known here.
      readAge_.erase(found->second.age);
      readCache_.erase(found);
    }
  }
}
