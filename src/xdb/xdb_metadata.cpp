// The data map, the free list and the free blocks' image.
#include <cstring>

#include "base/bm_block.h"
#include "xdb/xdb_format.h"
#include "xdb/xdb_storage.h"
#include "xdb_stream.h"

namespace {

// Writes the storage's bookkeeping to metadata chains and reads it back: the data blocks with
// their used sizes, and the ranges of free blocks. Each list is encoded into a memory stream and
// stored through WriteMetadataChain, then checked entry by entry when it is read. Both readers
// take block_table.count as the upper limit for block numbers, so the block table must have its
// size before either runs. BlankFreeBlocks overwrites the blocks that free_list names.
constexpr uint64_t kMinUsedBytes = 2;

}  // namespace

// The id is taken over only when WriteChain succeeds, so a failed write leaves *chain_id as it
// was.
int XdbStorage::WriteMetadataChain(uint64_t* chain_id, const BmBlock& stream) {
  bool moved = false;
  uint64_t new_id = 0;
  if (int status = WriteChain(*chain_id, stream, &moved, &new_id)) return status;
  *chain_id = new_id;
  if (moved) header_dirty = 1;
  return 0;
}

int XdbStorage::WriteDataMap() {
  BmBlock stream;
  XdbStreamWriter out(&stream);
  out.Put32(data_blocks.count);
  for (uint64_t number : data_blocks) {
    out.Put32(number);
    out.Put16(block_table[number].used & 0xFFFF);
  }
  if (int status = out.status()) return status;
  if (int status = WriteMetadataChain(&data_map_id, stream)) return status;
  data_map_dirty = 0;
  return 0;
}

int XdbStorage::ReadDataMap() {
  BmBlock stream;
  if (int status = ReadChain(data_map_id, &stream)) return status;
  XdbStreamReader in(stream);
  uint64_t n = 0;
  // An entry is 4 bytes of number and 2 of used size. n comes from 32 bits, so n * 6 cannot wrap,
  // and the test also bounds the array sized from n below.
  if (!in.Read32(&n) || in.left() < n * 6) return 13;
  data_blocks.Free();
  (void)free_space.Resize(0);  // shrinking to nothing frees the pairs
  if (int status = data_blocks.SetCount(n)) return status;
  uint64_t previous = 0;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t number = 0;
    uint64_t used = 0;
    (void)in.Read32(&number);  // the length was checked above
    (void)in.Read16(&used);
    // Numbers must rise strictly, which also rules out duplicates: after 4 and 9, another 9 or a 7
    // is refused.
    if (number == 0 || number >= block_table.count || number <= previous) return 3;
    // The upper bound keeps block_size - used below from wrapping.
    if (used <= kMinUsedBytes || used > block_size) return 13;
    data_blocks[i] = number;
    block_table[number].used = used;
    if (block_size - used >= kXdbMinFreeBytesListed) {
      if (int status = free_space.Insert(block_size - used, number)) return status;
    }
    previous = number;
  }
  if (in.left() != 0) return 13;
  data_map_dirty = 0;
  return 0;
}

int XdbStorage::WriteFreeList() {
  BmBlock stream;
  XdbStreamWriter out(&stream);
  out.Put32(free_list.count);
  for (const XdbFreeRange& range : free_list) {
    out.Put32(range.first);
    out.Put32(range.count);
  }
  if (int status = out.status()) return status;
  // The chain's own blocks may come from the free list or go back to it:
  // such a change marks the list dirty again, and the flush writes it once
  // more.
  free_list_dirty = 0;
  if (int status = WriteMetadataChain(&free_list_id, stream)) {
    free_list_dirty = 1;
    return status;
  }
  return 0;
}

int XdbStorage::ReadFreeList() {
  BmBlock stream;
  if (int status = ReadChain(free_list_id, &stream)) return status;
  XdbStreamReader in(stream);
  uint64_t m = 0;
  if (!in.Read32(&m) || in.left() < m * 8) return 13;
  free_list.Free();
  if (int status = free_list.SetCount(m)) return status;
  uint64_t previous_end = 0;
  uint64_t blocks = block_table.count;
  for (uint64_t i = 0; i < m; ++i) {
    uint64_t first = 0;
    uint64_t count = 0;
    (void)in.Read32(&first);  // the length was checked above
    (void)in.Read32(&count);
    // Ranges are sorted and never touch: a block in use lies between two.
    if (first == 0 || first >= blocks || first <= previous_end) return 3;
    // Subtracting from blocks is sound because first < blocks was checked just above.
    if (count == 0 || count > blocks - first) return 3;
    free_list[i] = XdbFreeRange{first, count};
    previous_end = first + count;
  }
  if (in.left() != 0) return 13;
  free_list_dirty = 0;
  return 0;
}

int XdbStorage::BlankFreeBlocks() {
  for (const XdbFreeRange& range : free_list) {
    for (uint64_t k = range.first; k < range.first + range.count; ++k) {
      if (int status = PreserveBlock(k)) return status;
    }
  }
  // The journal is flushed after all the blocks are preserved and before the first one is
  // overwritten.
  if (int status = FlushBlockJournal()) return status;
  BmBlock image;
  if (int status = image.SetSize(block_size)) return status;
  memset(image.data, 0, block_size);
  image.data[0] = kXdbBlockMarker;
  image.data[1] = kXdbFreeBlock;
  for (const XdbFreeRange& range : free_list) {
    for (uint64_t k = range.first; k < range.first + range.count; ++k) {
      if (int status = WriteBlock(k, image.data)) return status;
    }
  }
  return 0;
}
