// Pairs in the posting and document chunks: insertion with neighbour use
// and splits, removal with frees, and the values of one key. The pairs of
// one key may span neighbouring chunks, so every operation looks past the
// chunk the search finds while the neighbours' ranges still hold the key.
#include <algorithm>
#include <cstring>

#include "ft_bytes.h"
#include "fulltext/ft_index.h"

namespace {

// TryRemoveInChunk's answer when the chunk does not hold the pair.
constexpr int kPairAbsent = -1;

}  // namespace

int FtIndex::InsertPair(FtChunkList* list, uint64_t key, uint64_t value) {
  const FtPair pair{key, value};
  size_t p = 0;
  if (FindPairChunk(*list, key, &p) != 0) return AddNewPairChunk(list, 0, pair);
  if (HasRoom(list->blocks[p], kPairBytes)) return InsertPairAt(list, p, pair);
  const uint64_t min_key = blocks[list->blocks[p]].minKey;
  const uint64_t max_key = blocks[list->blocks[p]].maxKey;
  if (key <= min_key) {
    for (size_t k = p; k-- > 0;) {
      if (HasRoom(list->blocks[k], kPairBytes)) return InsertPairAtNeighbour(list, k, pair);
      if (blocks[list->blocks[k]].minKey != key) break;
    }
  }
  if (key >= max_key) {
    for (size_t k = p + 1; k < list->blocks.size(); ++k) {
      if (HasRoom(list->blocks[k], kPairBytes)) return InsertPairAtNeighbour(list, k, pair);
      if (blocks[list->blocks[k]].maxKey != key) break;
    }
  }
  std::vector<FtPair> pairs;
  if (int status = LoadPairChunk(list->blocks[p], &pairs)) return status;
  const size_t split = static_cast<size_t>(
      std::count_if(pairs.begin(), pairs.end(), [key](const FtPair& e) { return e.key <= key; }));
  if (split == 0) return AddNewPairChunk(list, p, pair);
  if (split == pairs.size()) return AddNewPairChunk(list, p + 1, pair);
  std::vector<FtPair> second;
  if (int status = SplitPairChunk(list, p, &pairs, split, &second)) return status;
  pairs.push_back(pair);
  // The moved pairs reach their new block before they leave the old one: a
  // stop between the writes leaves them twice, which a restore merges,
  // never nowhere.
  if (int status = WritePairChunk(list->blocks[p + 1], second)) return status;
  return WritePairChunk(list->blocks[p], pairs);
}

int FtIndex::InsertPairsOfKey(FtChunkList* list, uint64_t key,
                              const std::vector<uint64_t>& values) {
  const uint64_t most = (blockSize - kChunkHeader) / kPairBytes;
  std::vector<FtPair> pairs;
  size_t done = 0;
  while (done < values.size()) {
    size_t p = 0;
    if (FindPairChunk(*list, key, &p) != 0 || !HasRoom(list->blocks[p], kPairBytes)) {
      if (int status = InsertPair(list, key, values[done++])) return status;
      continue;
    }
    // What InsertPairAt would do once per value while the chunk has room.
    if (int status = LoadPairChunk(list->blocks[p], &pairs)) return status;
    const size_t at = static_cast<size_t>(
        std::find_if(pairs.begin(), pairs.end(), [&](const FtPair& e) { return e.key >= key; }) -
        pairs.begin());
    for (; done < values.size() && pairs.size() < most; ++done) {
      bool held = false;
      for (size_t i = at; i < pairs.size() && pairs[i].key == key && !held; ++i)
        held = pairs[i].value == values[done];
      if (!held) pairs.insert(pairs.begin() + static_cast<ptrdiff_t>(at), FtPair{key, values[done]});
    }
    if (int status = WritePairChunk(list->blocks[p], pairs)) return status;
  }
  return 0;
}

int FtIndex::InsertPairAt(FtChunkList* list, size_t position, FtPair pair) {
  const uint32_t block = list->blocks[position];
  // Within a batch the cached block itself changes, without a copy through
  // the block buffer and back.
  CachedBlock* cached = nullptr;
  if (int status = BatchEntry(block, &cached)) return status;
  if (cached == nullptr) {
    if (int status = ReadBlock(block)) return status;
  }
  uint8_t* const chunk = cached != nullptr ? cached->bytes.get() : buffer.data();
  uint64_t count = 0;
  if (int status = CheckPairBytes(chunk, block, &count)) return status;
  if (kChunkHeader + (count + 1) * kPairBytes > blockSize) return 3;  // the callers' fault
  // In place, as a rewrite of the parsed chunk would leave it: the pairs
  // from the new one's place on move up by one.
  uint8_t* const pairs = chunk + kChunkHeader;
  auto key_at = [&](uint64_t i) { return FtGet64(pairs + i * kPairBytes); };
  // Before the pairs of an equal key, so the chunk's range grows only where
  // the key lies.
  uint64_t at = 0;
  while (at < count && key_at(at) < pair.key) ++at;
  for (uint64_t i = at; i < count && key_at(i) == pair.key; ++i) {
    // Held already: a pair is never kept twice.
    if (FtGet64(pairs + i * kPairBytes + 8) == pair.value) return 0;
  }
  memmove(pairs + (at + 1) * kPairBytes, pairs + at * kPairBytes, (count - at) * kPairBytes);
  FtPut64(pairs + at * kPairBytes, pair.key);
  FtPut64(pairs + at * kPairBytes + 8, pair.value);
  ++count;
  FtPut16(chunk + 1, count);
  FtBlockRec& rec = blocks[block];
  rec.usedBytes = static_cast<uint32_t>(kChunkHeader + count * kPairBytes);
  rec.minKey = key_at(0);
  rec.maxKey = key_at(count - 1);
  directoryDirty = true;
  if (cached == nullptr) return WriteBlock(block);
  cached->dirty = true;
  return 0;
}

int FtIndex::InsertPairAtNeighbour(FtChunkList* list, size_t position, FtPair pair) {
  ++stats.neighbourInserts;
  return InsertPairAt(list, position, pair);
}

int FtIndex::AddNewPairChunk(FtChunkList* list, size_t list_position, FtPair pair) {
  uint32_t block = 0;
  if (int status = AllocateBlock(list->kind, &block)) return status;
  if (int status = WritePairChunk(block, {pair})) return status;
  list->blocks.insert(list->blocks.begin() + static_cast<ptrdiff_t>(list_position), block);
  directoryDirty = true;
  return 0;
}

int FtIndex::SplitPairChunk(FtChunkList* list, size_t position, std::vector<FtPair>* pairs,
                            size_t split, std::vector<FtPair>* second) {
  uint32_t block = 0;
  if (int status = AllocateBlock(list->kind, &block)) return status;
  ++stats.chunkSplits;
  second->assign(pairs->begin() + static_cast<ptrdiff_t>(split), pairs->end());
  pairs->resize(split);
  list->blocks.insert(list->blocks.begin() + static_cast<ptrdiff_t>(position) + 1, block);
  directoryDirty = true;
  return 0;
}

int FtIndex::RemovePair(FtChunkList* list, uint64_t key, uint64_t value) {
  size_t p = 0;
  if (int status = FindPairChunk(*list, key, &p)) return status;
  auto holds_key = [&](size_t k) {
    const FtBlockRec& rec = blocks[list->blocks[k]];
    return rec.minKey <= key && key <= rec.maxKey;
  };
  if (holds_key(p)) {
    const int status = TryRemoveInChunk(list, p, key, value);
    if (status != kPairAbsent) return status;
  }
  for (size_t k = p; k-- > 0 && holds_key(k);) {
    const int status = TryRemoveInChunk(list, k, key, value);
    if (status != kPairAbsent) return status;
  }
  for (size_t k = p + 1; k < list->blocks.size() && holds_key(k); ++k) {
    const int status = TryRemoveInChunk(list, k, key, value);
    if (status != kPairAbsent) return status;
  }
  return 3;
}

int FtIndex::TryRemoveInChunk(FtChunkList* list, size_t position, uint64_t key, uint64_t value) {
  const uint32_t block = list->blocks[position];
  std::vector<FtPair> pairs;
  if (int status = LoadPairChunk(block, &pairs)) return status;
  auto at = std::find_if(pairs.begin(), pairs.end(),
                         [&](const FtPair& e) { return e.key == key && e.value == value; });
  if (at == pairs.end()) return kPairAbsent;
  if (pairs.size() == 1) {
    list->blocks.erase(list->blocks.begin() + static_cast<ptrdiff_t>(position));
    directoryDirty = true;
    return FreeBlock(block);
  }
  pairs.erase(at);
  return WritePairChunk(block, pairs);
}

int FtIndex::CollectPairValues(const FtChunkList& list, uint64_t key,
                               std::vector<uint64_t>* values) {
  size_t p = 0;
  if (FindPairChunk(list, key, &p) != 0) return 0;
  if (int status = CollectInChunk(list.blocks[p], key, values)) return status;
  for (size_t k = p; k-- > 0 && blocks[list.blocks[k]].maxKey >= key;) {
    if (int status = CollectInChunk(list.blocks[k], key, values)) return status;
  }
  for (size_t k = p + 1; k < list.blocks.size() && blocks[list.blocks[k]].minKey <= key; ++k) {
    if (int status = CollectInChunk(list.blocks[k], key, values)) return status;
  }
  return 0;
}
