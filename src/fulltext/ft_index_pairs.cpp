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
// InsertPairAt's when the chunk cannot take the pair: a compact chunk whose
// widths the pair would widen may be fuller than its used bytes showed.
constexpr int kNoRoom = -2;
constexpr uint64_t kMostPairs = 0xFFFF;  // the chunk's 16-bit count

}  // namespace

int FtIndex::InsertPair(FtChunkList* list, uint64_t key, uint64_t value) {
  const FtPair pair{key, value};
  size_t p = 0;
  if (FindPairChunk(*list, key, &p) != 0) return AddNewPairChunk(list, 0, pair);
  if (MayTakePair(list->blocks[p])) {
    const int status = InsertPairAt(list, p, pair);
    if (status != kNoRoom) return status;
  }
  const uint64_t min_key = blocks[list->blocks[p]].minKey;
  const uint64_t max_key = blocks[list->blocks[p]].maxKey;
  if (key <= min_key) {
    for (size_t k = p; k-- > 0;) {
      if (MayTakePair(list->blocks[k])) {
        const int status = InsertPairAtNeighbour(list, k, pair);
        if (status != kNoRoom) return status;
      }
      if (blocks[list->blocks[k]].minKey != key) break;
    }
  }
  if (key >= max_key) {
    for (size_t k = p + 1; k < list->blocks.size(); ++k) {
      if (MayTakePair(list->blocks[k])) {
        const int status = InsertPairAtNeighbour(list, k, pair);
        if (status != kNoRoom) return status;
      }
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
  return WritePairsSpilling(list, p, pairs);
}

int FtIndex::WritePairsSpilling(FtChunkList* list, size_t position,
                                const std::vector<FtPair>& pairs) {
  // The pair a split adds can widen a compact chunk's first part past one
  // block: its tail moves on, and reaches its blocks before the old chunk
  // is rewritten without it.
  const size_t first = PairsThatFit(pairs.data(), pairs.size());
  size_t at = position + 1;
  for (size_t done = first; done < pairs.size(); ++at) {
    const size_t n = PairsThatFit(pairs.data() + done, pairs.size() - done);
    uint32_t block = 0;
    if (int status = AllocateBlock(list->kind, &block)) return status;
    ++stats.chunkSplits;
    const auto from = pairs.begin() + static_cast<ptrdiff_t>(done);
    if (int status = WritePairChunk(block, std::vector<FtPair>(from, from + static_cast<ptrdiff_t>(n))))
      return status;
    list->blocks.insert(list->blocks.begin() + static_cast<ptrdiff_t>(at), block);
    directoryDirty = true;
    done += n;
  }
  if (first == pairs.size()) return WritePairChunk(list->blocks[position], pairs);
  return WritePairChunk(list->blocks[position],
                        std::vector<FtPair>(pairs.begin(),
                                            pairs.begin() + static_cast<ptrdiff_t>(first)));
}

uint64_t FtIndex::SpanBytes(const FtPairSpan& span) const {
  if (!CompactPairs()) return kChunkHeader + span.count * kPairBytes;
  return span.count > kMostPairs ? UINT64_MAX : span.Compact().Used(span.count);
}

int FtIndex::InsertPairsOfKey(FtChunkList* list, uint64_t key,
                              const std::vector<uint64_t>& values) {
  std::vector<FtPair> pairs;
  size_t done = 0;
  while (done < values.size()) {
    size_t p = 0;
    if (FindPairChunk(*list, key, &p) != 0 || !MayTakePair(list->blocks[p])) {
      if (int status = InsertPair(list, key, values[done++])) return status;
      continue;
    }
    // What InsertPairAt would do once per value while the chunk has room.
    if (int status = LoadPairChunk(list->blocks[p], &pairs)) return status;
    const size_t at = static_cast<size_t>(
        std::find_if(pairs.begin(), pairs.end(), [&](const FtPair& e) { return e.key >= key; }) -
        pairs.begin());
    FtPairSpan span;
    for (const FtPair& pair : pairs) span.Add(pair.key, pair.value);
    bool added = false;
    for (; done < values.size(); ++done) {
      bool held = false;
      for (size_t i = at; i < pairs.size() && pairs[i].key == key && !held; ++i)
        held = pairs[i].value == values[done];
      if (held) continue;
      FtPairSpan grown = span;
      grown.Add(key, values[done]);
      if (SpanBytes(grown) > blockSize) break;
      span = grown;
      pairs.insert(pairs.begin() + static_cast<ptrdiff_t>(at), FtPair{key, values[done]});
      added = true;
    }
    if (added) {
      if (int status = WritePairChunk(list->blocks[p], pairs)) return status;
    } else if (done < values.size()) {
      // Not even one more fits the chunk found: the single insert splits.
      if (int status = InsertPair(list, key, values[done++])) return status;
    }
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
  FtPairLayout layout;
  if (int status = CheckPairBytes(chunk, block, &layout, &count)) return status;
  // Before the pairs of an equal key, so the chunk's range grows only where
  // the key lies.
  const uint64_t at = layout.KeyBound(chunk, 0, count, pair.key, false);
  const bool holds = layout.Holds(pair.key, pair.value);
  if (holds) {
    // Held already: a pair is never kept twice. A pair the widths cannot
    // hold is not there.
    const uint64_t end = layout.KeyBound(chunk, at, count, pair.key, true);
    if (FtFieldsHold(layout.At(chunk, at) + layout.keyBytes, end - at, layout.PairBytes(),
                     layout.valueBytes, pair.value - layout.valueBase)) {
      return 0;
    }
  }
  if (count + 1 > kMostPairs) return kNoRoom;
  if (!holds) {
    // The widths the chunk would need at least, from its exact bases and
    // key range: most full chunks are refused without a parse.
    const FtBlockRec& rec = blocks[block];
    const uint64_t low_key = std::min(rec.minKey, pair.key);
    const uint64_t key_bytes = FtWidthOf(std::max(rec.maxKey, pair.key) - low_key);
    const uint64_t value_gap = pair.value >= layout.valueBase ? pair.value - layout.valueBase
                                                              : layout.valueBase - pair.value;
    const uint64_t value_bytes = std::max<uint64_t>(layout.valueBytes, FtWidthOf(value_gap));
    if (layout.header + (count + 1) * (key_bytes + value_bytes) > blockSize) return kNoRoom;
    return ReencodeWith(block, chunk, layout, count, at, pair);
  }
  if (layout.Used(count + 1) > blockSize) return kNoRoom;
  // In place, as a rewrite of the parsed chunk would leave it: the pairs
  // from the new one's place on move up by one.
  uint8_t* const pairs = chunk + layout.header;
  const uint64_t width = layout.PairBytes();
  memmove(pairs + (at + 1) * width, pairs + at * width, (count - at) * width);
  layout.Put(chunk, at, pair.key, pair.value);
  ++count;
  FtPut16(chunk + 1, count);
  FtBlockRec& rec = blocks[block];
  rec.usedBytes = static_cast<uint32_t>(layout.Used(count));
  rec.minKey = layout.KeyAt(chunk, 0);
  rec.maxKey = layout.KeyAt(chunk, count - 1);
  directoryDirty = true;
  if (cached == nullptr) return WriteBlock(block);
  cached->dirty = true;
  return 0;
}

int FtIndex::ReencodeWith(uint32_t block, const uint8_t* chunk, const FtPairLayout& layout,
                          uint64_t count, uint64_t at, FtPair pair) {
  std::vector<FtPair> pairs;
  pairs.reserve(count + 1);
  for (uint64_t i = 0; i < count; ++i)
    pairs.push_back(FtPair{layout.KeyAt(chunk, i), layout.ValueAt(chunk, i)});
  pairs.insert(pairs.begin() + static_cast<ptrdiff_t>(at), pair);
  if (LayoutFor(pairs.data(), pairs.size()).Used(pairs.size()) > blockSize) return kNoRoom;
  return WritePairChunk(block, pairs);
}

int FtIndex::InsertPairAtNeighbour(FtChunkList* list, size_t position, FtPair pair) {
  const int status = InsertPairAt(list, position, pair);
  if (status == 0) ++stats.neighbourInserts;
  return status;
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
