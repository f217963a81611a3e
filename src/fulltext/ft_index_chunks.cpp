// Word and pair chunks in the block buffer, and the chunk of a key.
#include <algorithm>
#include <cstring>

#include "ft_bytes.h"
#include "fulltext/ft_index.h"

namespace {

// The binary search over chunk ranges shared by words and keys: first(k)
// and last(k) compare a chunk's range with the key (negative, 0, positive
// like memcmp of key against the bound).
template <typename CompareFirst, typename CompareLast>
size_t FindChunk(size_t count, CompareFirst key_vs_first, CompareLast key_vs_last) {
  // Needs a count above zero, since count - 1 would wrap; both finders turn an empty list away
  // first. Past this line the key lies before the first bound of chunk hi, and the loop keeps that
  // true.
  if (key_vs_first(count - 1) >= 0) return count - 1;
  size_t lo = 0;
  size_t hi = count - 1;
  while (lo != hi) {
    const size_t mid = (lo + hi) / 2;
    // With two neighbours left, say lo 2 and hi 3, mid is 2 again: taking lo = mid once more would
    // never end the loop.
    if (mid == lo) return key_vs_first(hi) < 0 ? lo : hi;
    if (key_vs_first(mid) >= 0) {
      // A key spread over several chunks may match at any of them, not just the first, so the pair
      // readers also look at the neighbours on both sides.
      if (key_vs_last(mid) <= 0) return mid;
      lo = mid;
    } else {
      hi = mid;
    }
  }
  // Reached when a single chunk starts after the key. Position 0 is still the answer, so a result
  // does not prove that the key lies within the chunk's range.
  return lo;
}

// Calls visit(word, id) for each entry of the word chunk in the block
// buffer until it answers false; *used gets the bytes of the entries
// walked.
template <typename Visit>
int WalkEntries(const uint8_t* in, uint64_t block_size, uint32_t block, uint64_t* used,
                Visit visit) {
  const uint64_t count = FtGet(in + 1, 2);
  uint64_t pos = kChunkHeader;
  for (uint64_t i = 0; i < count; ++i) {
    // pos may equal block_size here when the count promises more entries than the block holds; the
    // search then covers no bytes and ends in the fault.
    const void* end = memchr(in + pos, 0, block_size - pos);
    if (end == nullptr) return FtFormatFault("word runs past block", block);
    const uint64_t n = static_cast<const uint8_t*>(end) - (in + pos);
    // An entry is the word, a zero byte and a 4-byte id. With 10 bytes left and a word of 6, only
    // 3 remain for the id, which is a fault.
    if (block_size - pos - n - 1 < 4) return FtFormatFault("word id runs past block", block);
    const std::string_view word(reinterpret_cast<const char*>(in + pos), n);
    const uint32_t id = static_cast<uint32_t>(FtGet(in + pos + n + 1, 4));
    pos += n + 5;
    // pos has already passed this entry, so a stopped walk reports the bytes up to and including
    // the entry that stopped it, not the size of the chunk.
    if (!visit(word, id)) break;
  }
  *used = pos;
  return 0;
}

// Subtracting would not do: 3 - 5 wraps to a huge unsigned number and would sort the smaller key
// last.
int Compare(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

template <typename Visit>
int FtIndex::WalkWordChunk(const uint8_t* in, uint32_t block, uint64_t* used, Visit visit) {
  // The block's own first byte must agree with the directory's record before its content is read
  // as words.
  if (in[0] != blocks[block].kind) return FtFormatFault("chunk kind differs in block", block);
  return WalkEntries(in, blockSize, block, used, visit);
}

int FtIndex::ReadWordChunk(uint32_t block, std::vector<FtWordEntry>* entries) {
  entries->clear();
  uint64_t used = 0;
  const int status =
      WalkWordChunk(buffer.data(), block, &used, [&](std::string_view word, uint32_t id) {
        entries->push_back(FtWordEntry{std::string(word), id});
        return true;
      });
  // The visitor above never stops the walk, so after success the count covers the whole chunk and
  // can replace the recorded size.
  if (status == 0) blocks[block].usedBytes = static_cast<uint32_t>(used);
  return status;
}

int FtIndex::FindWordInChunk(uint32_t block, std::string_view word, bool* found, uint32_t* id) {
  return FindWordInBytes(buffer.data(), block, word, found, id);
}

// *id means something only when *found is true: looking for "cat" among "car" and "dog" stops at
// "dog", with *found false and dog's id in *id. A word after the last entry leaves *id untouched.
int FtIndex::FindWordInBytes(const uint8_t* in, uint32_t block, std::string_view word, bool* found,
                             uint32_t* id) {
  *found = false;
  uint64_t used = 0;
  // Entries are in word order: the walk stops at the first one not before
  // the word.
  return WalkWordChunk(in, block, &used, [&](std::string_view entry, uint32_t entry_id) {
    if (entry < word) return true;
    *found = entry == word;
    *id = entry_id;
    return false;
  });
}

int FtIndex::CheckPairChunk(uint32_t block, FtPairLayout* layout, uint64_t* count) {
  return CheckPairBytes(buffer.data(), block, layout, count);
}

int FtIndex::CheckPairBytes(const uint8_t* in, uint32_t block, FtPairLayout* layout,
                            uint64_t* count) {
  if (in[0] != blocks[block].kind) return FtFormatFault("chunk kind differs in block", block);
  *count = FtGet(in + 1, 2);
  *layout = FtPairLayout{};
  if (CompactPairs()) {
    layout->header = kCompactChunkHeader;
    layout->keyBytes = in[3];
    layout->valueBytes = in[4];
    layout->keyBase = FtGet64(in + 5);
    layout->valueBase = FtGet64(in + 13);
    if (layout->keyBytes > 8 || layout->valueBytes > 8)
      return FtFormatFault("pair width above 8 bytes in block", block);
  }
  // This bounds the pair count read from the block, so the readers can then index pairs 0 to count
  // - 1 without further checks.
  if (layout->Used(*count) > blockSize) return FtFormatFault("pairs run past block", block);
  blocks[block].usedBytes = static_cast<uint32_t>(layout->Used(*count));
  blocks[block].pairBytes = static_cast<uint32_t>(layout->PairBytes());
  return 0;
}

int FtIndex::ReadPairChunk(uint32_t block, std::vector<FtPair>* pairs) {
  uint64_t count = 0;
  FtPairLayout layout;
  if (int status = CheckPairChunk(block, &layout, &count)) return status;
  pairs->resize(count);
  FtPair* out = pairs->data();
  const uint8_t* chunk = buffer.data();
  for (uint64_t i = 0; i < count; ++i)
    out[i] = FtPair{layout.KeyAt(chunk, i), layout.ValueAt(chunk, i)};
  return 0;
}

namespace {

// The values of the key in a parsed chunk, read in place: a lookup copies
// only the values it wants.
void CollectKeyValues(const uint8_t* chunk, const FtPairLayout& layout, uint64_t count,
                      uint64_t key, std::vector<uint64_t>* values) {
  // Relies on pairs being in key order: equal keys stand together, and the loop ends at the first
  // other key. An absent key adds nothing.
  for (uint64_t i = layout.KeyBound(chunk, 0, count, key, false);
       i < count && layout.KeyAt(chunk, i) == key; ++i) {
    values->push_back(layout.ValueAt(chunk, i));
  }
}

}  // namespace

int FtIndex::CollectInChunk(uint32_t block, uint64_t key, std::vector<uint64_t>* values) {
  const uint8_t* chunk = nullptr;
  // The view may point into the cache or the block buffer, so it must be used up before another
  // block is loaded.
  if (int status = ViewBlock(block, &chunk)) return status;
  uint64_t count = 0;
  FtPairLayout layout;
  if (int status = CheckPairBytes(chunk, block, &layout, &count)) return status;
  CollectKeyValues(chunk, layout, count, key, values);
  return 0;
}

int FtIndex::CollectPairValuesOfKeys(const FtChunkList& list, const uint32_t* keys, size_t count,
                                     std::vector<uint64_t>* values) {
  uint32_t loaded = 0;  // the chunk viewed; block 0 is no chunk
  const uint8_t* chunk = nullptr;
  uint64_t pairs = 0;
  FtPairLayout layout;
  auto collect = [&](uint32_t block, uint64_t key) -> int {
    // Successive keys that fall into the same chunk reuse its view and checked layout, so keys in
    // ascending order load the fewest chunks.
    if (block != loaded) {
      loaded = 0;
      if (int status = ViewBlock(block, &chunk)) return status;
      if (int status = CheckPairBytes(chunk, block, &layout, &pairs)) return status;
      loaded = block;
    }
    CollectKeyValues(chunk, layout, pairs, key, values);
    return 0;
  };
  for (size_t n = 0; n < count; ++n) {
    const uint64_t key = keys[n];
    size_t p = 0;
    // An empty list holds no values for any key, so this is success with nothing added, not an
    // error.
    if (FindPairChunk(list, key, &p) != 0) return 0;
    if (int status = collect(list.blocks[p], key)) return status;
    // Values arrive in chunk order p, then downwards, then upwards: with p = 2 the chunks may be
    // read 2, 1, 0, 3, 4. A caller that needs sorted values has to sort them.
    for (size_t k = p; k-- > 0 && blocks[list.blocks[k]].maxKey >= key;) {
      if (int status = collect(list.blocks[k], key)) return status;
    }
    for (size_t k = p + 1; k < list.blocks.size() && blocks[list.blocks[k]].minKey <= key; ++k) {
      if (int status = collect(list.blocks[k], key)) return status;
    }
  }
  return 0;
}

int FtIndex::WriteWordChunk(uint32_t block, const std::vector<FtWordEntry>& entries) {
  uint64_t used = kChunkHeader;
  for (const FtWordEntry& entry : entries) used += entry.word.size() + 5;
  // Checked before the buffer is touched. The range recorded below comes from the front and back
  // entries, so there must be at least one and they must be in word order.
  if (entries.empty() || used > blockSize) return 3;  // the callers' fault
  uint8_t* out = buffer.data();
  memset(out, 0, blockSize);
  out[0] = kFtWordChunk;
  FtPut16(out + 1, entries.size());
  uint64_t pos = kChunkHeader;
  for (const FtWordEntry& entry : entries) {
    memcpy(out + pos, entry.word.data(), entry.word.size());
    // The extra byte is the word's closing zero, already there from the memset.
    pos += entry.word.size() + 1;
    FtPut32(out + pos, entry.id);
    pos += 4;
  }
  FtBlockRec& rec = blocks[block];
  rec.usedBytes = static_cast<uint32_t>(used);
  rec.firstWord = entries.front().word;
  rec.lastWord = entries.back().word;
  directoryDirty = true;
  return WriteBlock(block);
}

FtPairLayout FtIndex::LayoutFor(const FtPair* pairs, size_t count) const {
  if (!CompactPairs()) return FtPairLayout{};
  FtPairSpan span;
  for (size_t i = 0; i < count; ++i) span.Add(pairs[i].key, pairs[i].value);
  return span.Compact();
}

// Returns how many leading pairs fit into one chunk, for callers that cut a longer run.
size_t FtIndex::PairsThatFit(const FtPair* pairs, size_t count) const {
  if (!CompactPairs()) return std::min<size_t>(count, (blockSize - kChunkHeader) / kPairBytes);
  FtPairSpan span;
  size_t n = 0;
  // The pair count is stored in 16 bits, hence the limit of 65535.
  for (; n < count && n < 0xFFFF; ++n) {
    FtPairSpan grown = span;
    grown.Add(pairs[n].key, pairs[n].value);
    // In the compact form one far-off pair can widen all the others, so the size is worked out
    // again for each candidate. The first pair is taken unchecked, so a non-empty input yields at
    // least 1.
    if (n > 0 && grown.Compact().Used(grown.count) > blockSize) break;
    span = grown;
  }
  return n;
}

int FtIndex::WritePairChunk(uint32_t block, const std::vector<FtPair>& pairs) {
  const FtPairLayout layout = LayoutFor(pairs.data(), pairs.size());
  const uint64_t used = layout.Used(pairs.size());
  if (pairs.empty() || used > blockSize || pairs.size() > 0xFFFF) return 3;  // the callers' fault
  uint8_t* out = buffer.data();
  memset(out, 0, blockSize);
  // Posting and document chunks share this writer, so the kind comes from the block's record,
  // which must be set beforehand.
  out[0] = static_cast<uint8_t>(blocks[block].kind);
  FtPut16(out + 1, pairs.size());
  if (CompactPairs()) layout.PutHeader(out);
  for (size_t i = 0; i < pairs.size(); ++i) layout.Put(out, i, pairs[i].key, pairs[i].value);
  FtBlockRec& rec = blocks[block];
  rec.usedBytes = static_cast<uint32_t>(used);
  rec.pairBytes = static_cast<uint32_t>(layout.PairBytes());
  // The pairs must come in key order, or this range would mislead FindPairChunk and fail the order
  // check on the next load.
  rec.minKey = pairs.front().key;
  rec.maxKey = pairs.back().key;
  directoryDirty = true;
  return WriteBlock(block);
}

// *position is an index into the list, not a block number, and is set only when the answer is 0;
// status 4 means an empty list.
int FtIndex::FindWordChunk(const FtChunkList& list, std::string_view word, size_t* position) const {
  if (list.blocks.empty()) return 4;
  auto vs_first = [&](size_t k) { return word.compare(blocks[list.blocks[k]].firstWord); };
  auto vs_last = [&](size_t k) { return word.compare(blocks[list.blocks[k]].lastWord); };
  *position = FindChunk(list.blocks.size(), vs_first, vs_last);
  return 0;
}

int FtIndex::FindPairChunk(const FtChunkList& list, uint64_t key, size_t* position) const {
  if (list.blocks.empty()) return 4;
  auto vs_first = [&](size_t k) { return Compare(key, blocks[list.blocks[k]].minKey); };
  auto vs_last = [&](size_t k) { return Compare(key, blocks[list.blocks[k]].maxKey); };
  *position = FindChunk(list.blocks.size(), vs_first, vs_last);
  return 0;
}

int FtIndex::LoadWordChunk(uint32_t block, std::vector<FtWordEntry>* entries) {
  // Loading replaces the content of the shared block buffer, so anything built there must have
  // been written first.
  if (int status = ReadBlock(block)) return status;
  return ReadWordChunk(block, entries);
}

int FtIndex::LoadPairChunk(uint32_t block, std::vector<FtPair>* pairs) {
  if (int status = ReadBlock(block)) return status;
  return ReadPairChunk(block, pairs);
}
