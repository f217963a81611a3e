// Chains: the contiguous block runs that carry the metadata streams.
#include <cstring>

#include "base/bm_block.h"
#include "host/unique_id.h"
#include "xdb/xdb_format.h"
#include "xdb/xdb_storage.h"

namespace {

// Bytes of the stream that the first block carries, and each further block.
uint64_t FirstCapacity(uint64_t block_size) { return block_size - kXdbChainFirstHeader; }
uint64_t NextCapacity(uint64_t block_size) { return block_size - kXdbChainNextHeader; }

}  // namespace

// Reads the first block into b, which must hold a whole block, and checks it before trusting its
// lengths. The stamp has to match the one inside the id, so an id whose block now starts another
// chain answers 3. A stored length of 0 is refused too, since an empty stream has no chain at all.
int XdbStorage::ReadChainHead(uint64_t chain_id, uint8_t* b, uint64_t* length,
                              uint64_t* extent) {
  if (chain_id == 0) return 3;
  if (int status = ReadBlock(XdbChainFirstBlock(chain_id), kXdbChainFirst, b)) return status;
  uint64_t stored = GetBE32(b + 6);
  if (GetBE32(b + 2) != XdbChainStamp(chain_id) || stored == 0 || b[10] != 0 || b[15] != 0) {
    return 3;
  }
  *length = stored;
  // Only an owner record makes the run longer than its data.
  const uint64_t run = GetBE32(b + 11);
  *extent = run == stored + kXdbOwnerRecordSize ? run : stored;
  return 0;
}

// Answers the full extent, owner record included, because callers work out from it how many blocks
// the chain occupies.
int XdbStorage::ReadChainLength(uint64_t chain_id, uint64_t* length) {
  BmBlock block;
  if (int status = block.SetSize(block_size)) return status;
  uint64_t data = 0;
  return ReadChainHead(chain_id, block.data, &data, length);
}

// The stream read may end with an owner record; cutting to the data length drops it.
int XdbStorage::ReadChain(uint64_t chain_id, BmBlock* out) {
  uint64_t length = 0;
  if (int status = ReadChainStream(chain_id, out, &length)) return status;
  return out->SetSize(length);
}

// Fills out with the full extent, while data_length receives the length without any owner record.
int XdbStorage::ReadChainStream(uint64_t chain_id, BmBlock* out, uint64_t* data_length) {
  BmBlock block;
  if (int status = block.SetSize(block_size)) return status;
  uint64_t length = 0;
  if (int status = ReadChainHead(chain_id, block.data, data_length, &length)) return status;
  uint64_t first = XdbChainFirstBlock(chain_id);
  uint64_t blocks = XdbChainBlockCount(length, block_size);
  // A length that runs past the file is damage, not a reason to allocate.
  if (blocks > block_table.count - first) return 3;
  if (int status = out->SetSize(length)) return status;
  uint64_t done = length < FirstCapacity(block_size) ? length : FirstCapacity(block_size);
  memcpy(out->data, block.data + kXdbChainFirstHeader, done);
  if (blocks == 1) return 0;
  // The continuation blocks lie right behind: one transfer for all of them.
  if (int status = block.SetSize((blocks - 1) * block_size)) return status;
  if (int status = ReadBlockRun(first + 1, blocks - 1, block.data)) return status;
  for (uint64_t i = 0; i < blocks - 1; ++i) {
    const uint8_t* b = block.data + i * block_size;
    if (b[0] != kXdbBlockMarker || b[1] != kXdbChainNext) return 3;
    // Each continuation block repeats the full chain id, so a block of another chain is told apart
    // (13) from one that is no continuation block (3).
    if (GetBE64(b + 2) != chain_id) return 13;
    uint64_t piece =
        length - done < NextCapacity(block_size) ? length - done : NextCapacity(block_size);
    memcpy(out->data + done, b + kXdbChainNextHeader, piece);
    done += piece;
  }
  return 0;
}

// Only a free range that starts exactly at the given block counts; one that is too short is left
// untouched. The loop ends right after taking, as the list may have changed.
bool XdbStorage::TakeFromRangeAt(uint64_t at, uint64_t missing) {
  for (uint64_t i = 0; i < free_list.count; ++i) {
    if (free_list[i].first != at) continue;
    if (free_list[i].count < missing) return false;
    TakeFromRange(i, missing);
    return true;
  }
  return false;
}

// The same test as TakeFromRangeAt, without taking anything.
bool XdbStorage::FreeRangeAt(uint64_t at, uint64_t missing) const {
  for (uint64_t i = 0; i < free_list.count; ++i) {
    if (free_list[i].first == at) return free_list[i].count >= missing;
  }
  return false;
}

int XdbStorage::WriteChain(uint64_t old_id, const BmBlock& stream, bool* moved, uint64_t* new_id) {
  return WriteChainRun(old_id, stream, stream.size, moved, new_id);
}

// Rewrites a chain, in place when it can. With 5 old blocks at 100, a stream of 3 blocks frees 103
// and 104 and stays at 100; one of 7 needs a free range of at least 2 blocks at 105, else 100 to
// 104 are freed and 7 are allocated elsewhere. The caller must keep new_id, which changes when the
// run moves.
int XdbStorage::WriteChainRun(uint64_t old_id, const BmBlock& stream, uint64_t data_length,
                              bool* moved, uint64_t* new_id) {
  uint64_t length = stream.size;
  // The first block stores the length in 32 bits.
  if (length > 0xFFFFFFFFu) return 3;
  uint64_t old_first = XdbChainFirstBlock(old_id);
  uint64_t old_count = 0;
  // The old length is read before anything is freed or allocated, so a damaged old chain stops the
  // write here.
  if (old_id != 0) {
    uint64_t old_length = 0;
    if (int status = ReadChainLength(old_id, &old_length)) return status;
    old_count = XdbChainBlockCount(old_length, block_size);
  }
  // An empty stream means deletion: the old run is freed and the new id is 0.
  if (length == 0) {
    if (old_id != 0) {
      if (int status = FreeBlocks(old_first, old_count)) return status;
    }
    *moved = old_id != 0;
    *new_id = 0;
    return 0;
  }
  uint64_t count = XdbChainBlockCount(length, block_size);
  uint64_t stamp = XdbChainStamp(old_id);
  uint64_t first = old_first;
  if (old_id == 0) {
    if (int status = AllocBlocks(count, &first)) return status;
    stamp = RandomInRangeCoarse(1, kXdbMaxStamp);
  } else if (count < old_count) {
    if (int status = FreeBlocks(old_first + count, old_count - count)) return status;
  } else if (count > old_count && !TakeFromRangeAt(old_first + old_count, count - old_count)) {
    if (int status = FreeBlocks(old_first, old_count)) return status;
    if (int status = AllocBlocks(count, &first)) return status;
  }
  // A chain id keeps the first block in 32 bits.
  if (first > 0xFFFFFFFFu) return 3;
  // Preserving and the journal flush must both succeed before the first block of the run is
  // overwritten.
  for (uint64_t k = first; k < first + count; ++k) {
    if (int status = PreserveBlock(k)) return status;
  }
  if (int status = FlushBlockJournal()) return status;
  if (int status = WriteChainBlocks(stamp, first, stream, data_length)) return status;
  *moved = first != old_first;
  *new_id = XdbChainId(stamp, first);
  return 0;
}

// Lays out what ReadChainHead and ReadChainStream expect. The stream size may exceed data_length
// only by kXdbOwnerRecordSize; with any other difference the reader ignores the longer run.
int XdbStorage::WriteChainBlocks(uint64_t stamp, uint64_t first, const BmBlock& stream,
                                  uint64_t data_length) {
  uint64_t length = stream.size;
  uint64_t count = XdbChainBlockCount(length, block_size);
  // The whole run is composed first and written in one transfer.
  BmBlock run;
  if (int status = run.SetSize(count * block_size)) return status;
  uint8_t* b = run.data;
  // Zeroing also supplies bytes 10 and 15, which ReadChainHead requires to be 0, and clears the
  // unused tail of the last block.
  memset(b, 0, count * block_size);
  b[0] = kXdbBlockMarker;
  b[1] = kXdbChainFirst;
  PutBE32(b + 2, stamp);
  PutBE32(b + 6, data_length);
  PutBE32(b + 11, length);
  uint64_t done = length < FirstCapacity(block_size) ? length : FirstCapacity(block_size);
  memcpy(b + kXdbChainFirstHeader, stream.data, done);
  uint64_t chain_id = XdbChainId(stamp, first);
  for (uint64_t i = 1; i < count; ++i) {
    b = run.data + i * block_size;
    b[0] = kXdbBlockMarker;
    b[1] = kXdbChainNext;
    PutBE64(b + 2, chain_id);
    uint64_t piece =
        length - done < NextCapacity(block_size) ? length - done : NextCapacity(block_size);
    memcpy(b + kXdbChainNextHeader, stream.data + done, piece);
    done += piece;
  }
  return WriteBlockRun(first, count, run.data);
}
