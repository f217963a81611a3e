// The chunk directory and the chained record that holds it.
#include <cstring>
#include <string>
#include <vector>

#include "ft_bytes.h"
#include "fulltext/ft_index.h"

namespace {

// A first block starts with its kind (1 byte), previous block (4), next block (4) and record
// length (4), 13 in all; later blocks have no length, which leaves 9.
constexpr uint64_t kFirstChainHeader = 13;
constexpr uint64_t kNextChainHeader = 9;
// Record bytes of a chain block: the headers plus 12 (first block) or 8
// (other blocks) trailing zero bytes leave these.
uint64_t ChainCapacity(uint64_t block_size, bool first) {
  // 25 is 13 + 12 and 17 is 9 + 8. A 4096-byte block thus carries 4071 record bytes when first and
  // 4079 otherwise.
  return first ? block_size - 25 : block_size - 17;
}

// Most significant byte first: 0x0102 in 2 bytes becomes 01 02. Bits above the given width are
// dropped.
void AppendBytes(std::vector<uint8_t>* out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void AppendWord(std::vector<uint8_t>* out, const std::string& word) {
  out->insert(out->end(), word.begin(), word.end());
  out->push_back(0);
}

// On false the position stays where it was. A lone zero byte is a valid, empty word.
bool ReadWord(FtByteReader* in, std::string* word) {
  const void* end = memchr(in->data + in->pos, 0, in->length - in->pos);
  if (end == nullptr) return false;
  const uint64_t n = static_cast<const uint8_t*>(end) - (in->data + in->pos);
  word->assign(reinterpret_cast<const char*>(in->data + in->pos), n);
  in->pos += n + 1;
  return true;
}

bool IsChunkKind(uint64_t kind) { return kind >= kFtWordChunk && kind <= kFtDocChunk; }

}  // namespace

int FtIndex::WriteChunkDirectory() {
  std::vector<uint8_t> record;
  record.reserve(blocks.size() * 4 + 64);
  // Entries carry no block number; their place in the record gives it, so every block needs one. A
  // pair chunk takes 1 + 2 + 8 + 8 = 19 bytes, a block that is no chunk just 1.
  for (const FtBlockRec& rec : blocks) {
    record.push_back(static_cast<uint8_t>(rec.kind));
    if (!IsChunkKind(rec.kind)) continue;
    AppendBytes(&record, rec.usedBytes, 2);
    if (rec.kind == kFtWordChunk) {
      AppendWord(&record, rec.firstWord);
      AppendWord(&record, rec.lastWord);
    } else {
      AppendBytes(&record, rec.minKey, 8);
      AppendBytes(&record, rec.maxKey, 8);
    }
  }
  // The lists keep the chunks' key order, which block numbers do not show. The loader reads them
  // in this same sequence.
  for (const FtChunkList* list : {&wordChunks, &postingChunks, &docChunks}) {
    AppendBytes(&record, list->blocks.size(), 4);
    for (uint32_t block : list->blocks) AppendBytes(&record, block, 4);
  }
  // A chain block allocated below sets the flag again: the record just
  // built does not know it yet.
  directoryDirty = false;
  // Callers repeat the write while the flag is set, until a pass allocates no chain block and the
  // stored record describes itself.
  return WriteBlockChain(record.data(), record.size(), &directoryChain);
}

int FtIndex::WriteBlockChain(const uint8_t* bytes, uint64_t length, std::vector<uint32_t>* list) {
  if (length > UINT32_MAX) return 3;  // the record length field is 32 bits wide
  // Once the chain has a first block it stays the first, so the header's reference to it holds
  // across rewrites.
  if (list->empty()) {
    uint32_t block = 0;
    if (int status = AllocateBlock(kFtChainBlock, &block)) return status;
    list->push_back(block);
  }
  uint64_t done = 0;
  uint32_t previous = 0;
  for (size_t i = 0;; ++i) {
    const uint32_t block = (*list)[i];
    const uint64_t capacity = ChainCapacity(blockSize, i == 0);
    uint64_t take = length - done;
    uint32_t next = 0;
    // A record that fits exactly ends here without a further block. With 4096-byte blocks, 9000
    // bytes are split into 4071, 4079 and 850.
    if (take > capacity) {
      take = capacity;
      if (i + 1 < list->size()) {
        next = (*list)[i + 1];
      } else {
        // The next block must be known before this one is written, because its number goes into
        // this block's header.
        if (int status = AllocateBlock(kFtChainBlock, &next)) return status;
        list->push_back(next);
      }
    }
    uint8_t* out = buffer.data();
    memset(out, 0, blockSize);
    out[0] = kFtChainBlock;
    FtPut32(out + 1, previous);
    FtPut32(out + 5, next);
    uint64_t header = kNextChainHeader;
    if (i == 0) {
      FtPut32(out + 9, length);
      header = kFirstChainHeader;
    }
    if (take != 0) memcpy(out + header, bytes + done, take);
    if (int status = WriteBlock(block)) return status;
    done += take;
    // Block 0 is the file header and can never be a chain block, so 0 serves as the end mark.
    if (next == 0) return 0;
    previous = block;
  }
}

int FtIndex::ReadBlockChain(uint32_t first, std::vector<uint32_t>* list,
                            std::vector<uint8_t>* bytes) {
  list->clear();
  bytes->clear();
  uint32_t block = first;
  uint32_t previous = 0;
  uint64_t remaining = 0;
  for (bool is_first = true;; is_first = false) {
    // The previous-block test already rules out cycles; the count bounds a
    // chain that the test would let through in a damaged file.
    if (block == 0 || block >= blocks.size() || list->size() >= blocks.size())
      return FtFormatFault("chain leaves the file at block", block);
    list->push_back(block);
    if (int status = ReadBlock(block)) return status;
    const uint8_t* in = buffer.data();
    if (in[0] != kFtChainBlock || FtGet(in + 1, 4) != previous)
      return FtFormatFault("broken chain at block", block);
    const uint64_t next = FtGet(in + 5, 4);
    uint64_t header = kNextChainHeader;
    if (is_first) {
      remaining = FtGet(in + 9, 4);
      header = kFirstChainHeader;
    }
    const uint64_t capacity = ChainCapacity(blockSize, is_first);
    const uint64_t take = remaining < capacity ? remaining : capacity;
    // take is at most the block's capacity, so a damaged record length cannot carry the copy past
    // the buffer.
    bytes->insert(bytes->end(), in + header, in + header + take);
    remaining -= take;
    // If bytes are still due but next is 0, the loop goes round once more and the test for block 0
    // reports the fault.
    if (remaining == 0) {
      if (next != 0) return FtFormatFault("chain goes on after its record at block", block);
      break;
    }
    previous = block;
    block = static_cast<uint32_t>(next);
  }
  directoryDirty = false;
  return 0;
}

// ParseHeader must have set the block count, block size and used count first: the record is read
// against them.
int FtIndex::LoadChunkDirectory(uint32_t first) {
  std::vector<uint8_t> record;
  if (int status = ReadBlockChain(first, &directoryChain, &record)) return status;
  FtByteReader in{record.data(), record.size()};
  uint64_t used = 0;
  for (uint64_t b = 0; b < blocks.size(); ++b) {
    FtBlockRec& rec = blocks[b];
    uint64_t kind = 0;
    if (!in.Read(1, &kind)) return FtFormatFault("directory ends at block", b);
    // The last test ties the header kind to block 0 both ways: no other block may have it, and
    // block 0 may have no other.
    if (kind == 3 || kind > kFtDocChunk || (kind == kFtHeaderBlock) != (b == 0))
      return FtFormatFault("directory names a wrong kind for block", b);
    rec.kind = static_cast<uint32_t>(kind);
    if (kind != kFtFreeBlock) ++used;
    if (!IsChunkKind(kind)) continue;
    uint64_t used_bytes = 0;
    if (!in.Read(2, &used_bytes) || used_bytes > blockSize)
      return FtFormatFault("directory entry unreadable for block", b);
    rec.usedBytes = static_cast<uint32_t>(used_bytes);
    if (kind == kFtWordChunk) {
      if (!ReadWord(&in, &rec.firstWord) || !ReadWord(&in, &rec.lastWord) ||
          rec.lastWord < rec.firstWord) {
        return FtFormatFault("directory word range unreadable for block", b);
      }
    } else if (!in.Read(8, &rec.minKey) || !in.Read(8, &rec.maxKey) || rec.minKey > rec.maxKey) {
      return FtFormatFault("directory key range unreadable for block", b);
    }
  }
  // AllocateBlock chooses between growing the file and searching for a free block by this count,
  // so it has to match the kinds. The header block is included.
  if (used != usedBlockCount) return FtFormatFault("used block count disagrees, counted", used);
  for (uint32_t block : directoryChain) {
    if (blocks[block].kind != kFtChainBlock)
      return FtFormatFault("directory chain block not recorded as one", block);
  }
  std::vector<bool> listed(blocks.size(), false);
  for (FtChunkList* list : {&wordChunks, &postingChunks, &docChunks}) {
    uint64_t count = 0;
    // The room is checked before the reserve below, so a damaged count cannot ask for a huge
    // allocation. The 32-bit count times 4 fits in 64 bits.
    if (!in.Read(4, &count) || !in.Has(count * 4))
      return FtFormatFault("chunk list unreadable, kind", list->kind);
    list->blocks.clear();
    list->blocks.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t block = 0;
      (void)in.Read(4, &block);  // the room was checked above
      // The bounds are tested before blocks[block] is read; the order of these conditions matters.
      if (block == 0 || block >= blocks.size() || blocks[block].kind != list->kind ||
          listed[block]) {
        return FtFormatFault("chunk list names a wrong block", block);
      }
      listed[block] = true;
      if (i != 0) {
        const FtBlockRec& before = blocks[list->blocks.back()];
        const FtBlockRec& rec = blocks[block];
        // Equal bounds pass, since the pairs of one key may run on into the next chunk: 5 to 9
        // followed by 9 to 12 is in order, followed by 8 to 12 is not. The binary search depends
        // on this.
        const bool out_of_order = list->kind == kFtWordChunk ? rec.firstWord < before.lastWord
                                                             : rec.minKey < before.maxKey;
        if (out_of_order) return FtFormatFault("chunk list out of key order at block", block);
      }
      list->blocks.push_back(static_cast<uint32_t>(block));
    }
    uint64_t of_kind = 0;
    // The list has no duplicates and no wrong kinds by now, so equal counts prove that it names
    // every chunk of its kind.
    for (const FtBlockRec& rec : blocks) of_kind += rec.kind == list->kind ? 1 : 0;
    if (of_kind != count) return FtFormatFault("chunks left out of their list, kind", list->kind);
  }
  return 0;
}
