// Batches of changes: the block cache that stands between the chunks and
// the file while a batch is open, and the order of its write-out.
#include <algorithm>
#include <cstring>
#include <new>

#include "base/t_file.h"
#include "fulltext/ft_index.h"

int FtIndex::BeginBatch(uint64_t budget_bytes) {
  if (batch_ || file == nullptr) return 3;
  // The file readable from the batch's first write on: a new index writes
  // its header (open) and directory now, as its first change would.
  if (directoryDirty) {
    if (int status = WriteDirectoryAndHeader()) return status;
  }
  cacheBudget_ = std::max<uint64_t>(1, budget_bytes / blockSize);
  batch_ = true;
  return 0;
}

int FtIndex::EndBatch() {
  if (!batch_) return 0;
  int status = WriteOutCache();
  batch_ = false;
  cache_.clear();
  freshBlocks_.clear();
  batchWords_.clear();
  if (status == 0) status = WriteDirectoryAndHeader();
  return status;
}

int FtIndex::CacheBlock(uint32_t block, bool dirty) {
  auto found = cache_.find(block);
  if (found == cache_.end()) {
    if (cache_.size() >= cacheBudget_) {
      if (int status = WriteOutCache()) return status;
      cache_.clear();
    }
    CachedBlock entry;
    entry.bytes.reset(new (std::nothrow) uint8_t[blockSize]);
    if (entry.bytes == nullptr) {
      // No memory for the copy: the block goes to the file at once, after
      // every block it may depend on.
      if (!dirty) return 0;
      if (int status = WriteOutCache()) return status;
      return WriteToDisk(block, buffer.data(), blockSize);
    }
    found = cache_.emplace(block, std::move(entry)).first;
  }
  memcpy(found->second.bytes.get(), buffer.data(), blockSize);
  found->second.dirty = found->second.dirty || dirty;
  return 0;
}

int FtIndex::BatchEntry(uint32_t block, CachedBlock** entry) {
  *entry = nullptr;
  if (!batch_) return 0;
  auto found = cache_.find(block);
  if (found == cache_.end()) {
    if (int status = ReadBlock(block)) return status;
    found = cache_.find(block);
    if (found == cache_.end()) return 0;  // no memory for a copy
  } else {
    ++stats.cacheHits;
  }
  *entry = &found->second;
  return 0;
}

int FtIndex::ViewBlock(uint32_t block, const uint8_t** bytes) {
  if (batch_) {
    auto found = cache_.find(block);
    if (found != cache_.end()) {
      ++stats.cacheHits;
      *bytes = found->second.bytes.get();
      return 0;
    }
  } else if (const uint8_t* kept = ReadCachedView(block)) {
    *bytes = kept;
    return 0;
  }
  if (int status = ReadBlock(block)) return status;
  *bytes = buffer.data();
  return 0;
}

int FtIndex::WriteOutCache() {
  std::vector<uint32_t> fresh;
  std::vector<uint32_t> others;
  for (const auto& [block, entry] : cache_) {
    if (!entry.dirty) continue;
    (freshBlocks_.count(block) != 0 ? fresh : others).push_back(block);
  }
  freshBlocks_.clear();
  if (fresh.empty() && others.empty()) return 0;
  ++stats.cacheFlushes;
  // Moved pairs and words reach their new blocks before the rewritten old
  // ones drop them: a stop in between leaves them twice, never nowhere.
  for (std::vector<uint32_t>* group : {&fresh, &others}) {
    std::sort(group->begin(), group->end());
    if (int status = WriteCachedRun(*group)) return status;
  }
  return 0;
}

// Neighbouring blocks go out in one write.
int FtIndex::WriteCachedRun(const std::vector<uint32_t>& run) {
  std::vector<uint8_t> joined;
  for (size_t i = 0; i < run.size();) {
    size_t end = i + 1;
    while (end < run.size() && run[end] == run[end - 1] + 1 && end - i < 64) ++end;
    const uint8_t* bytes = cache_[run[i]].bytes.get();
    if (end - i > 1) {
      joined.resize((end - i) * blockSize);
      for (size_t k = i; k < end; ++k) {
        memcpy(joined.data() + (k - i) * blockSize, cache_[run[k]].bytes.get(), blockSize);
      }
      bytes = joined.data();
    }
    if (int status = WriteToDisk(run[i], bytes, (end - i) * blockSize)) return status;
    stats.blockWrites += end - i - 1;  // WriteToDisk counted one
    for (size_t k = i; k < end; ++k) cache_[run[k]].dirty = false;
    i = end;
  }
  return 0;
}

int FtIndex::WriteToDisk(uint32_t block, const uint8_t* bytes, uint64_t count) {
  if (int status = file->SetIOPos(static_cast<int64_t>(block) * blockSize, 0)) return status;
  uint64_t written = 0;
  ++stats.blockWrites;
  const int status = file->Write(bytes, count, &written);
  WroteToFile(block, bytes, count, status == 0);
  return status;
}
