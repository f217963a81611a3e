// Data blocks between the file and memory, and the cache of loaded ones.
#include <cstring>

#include "base/bm_block.h"
#include "base/raise_error.h"
#include "base/t_file.h"
#include "elements/elem_factory.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "host/xdb_settings.h"
#include "storage/record_id.h"
#include "xdb/xdb_format.h"
#include "xdb/xdb_row.h"
#include "xdb/xdb_storage.h"
#include "xdb/xdb_value.h"

namespace {

// Dirty data blocks written by one trim.
constexpr uint64_t kTrimFlushBatch = 33;

// Both pointers are nulled after release, so a row that failed to decode can be freed at once and
// meet this function again when its block is deleted. The hint, lengths and chain id are left to
// the caller.
void FreeRow(XdbRow* row) {
  if (row->record != nullptr) row->record->Release();
  BmFree(row->kept);
  row->record = nullptr;
  row->kept = nullptr;
}

void DeleteDataBlock(XdbDataBlock* block) {
  for (XdbRow& row : block->rows) FreeRow(&row);
  delete block;
}

}  // namespace

// Returns the block with all its rows decoded and marks it exposed; FetchDataBlock gives the same
// block without the mark.
int XdbStorage::LoadDataBlock(uint64_t k, XdbDataBlock** out) {
  if (int status = FetchDataBlock(k, out)) return status;
  (*out)->exposed = 1;
  return 0;
}

int XdbStorage::FetchDataBlock(uint64_t k, XdbDataBlock** out) {
  return ReadDataBlock(k, false, out);
}

// A missing id is no error: the result is 0 with a null row. The block may stay partly decoded, so
// a caller may rely only on the row it gets back.
int XdbStorage::LoadDataRow(uint64_t k, uint64_t id, XdbRow** out) {
  *out = nullptr;
  XdbDataBlock* block = nullptr;
  if (int status = ReadDataBlock(k, true, &block)) return status;
  // Rows are located only up to the first whose id is the one asked for.
  XdbRow* row = FindRowByHint(block, id, 0);
  while (row == nullptr && block->unlocated != 0) {
    // This is the index of the row about to be located, taken before the call lowers unlocated.
    // The search resumes there because the earlier rows have already been compared.
    const uint64_t next = block->rows.count - block->unlocated;
    if (int status = LocateNextRow(block)) return status;
    row = FindRowByHint(block, id, next);
  }
  // Reached without a row only once the whole block is located, so this last search covers all its
  // rows.
  if (row == nullptr) row = FindRowById(block, id);
  if (row == nullptr) return 0;
  if (row->record == nullptr) {
    if (int status = DecodeKeptRow(block, row)) return status;
  }
  block->exposed = 1;
  *out = row;
  return 0;
}

// Fills the row from the reader's current position. On failure the row may already own a record,
// so the caller must pass it to FreeRow or delete its block.
int XdbStorage::DecodeStoredRow(XdbByteReader* in, XdbRow* row) {
  XmFormElem* top = recordElem;
  XmElem* record = top != nullptr ? Instantiate(top, nullptr, 0) : nullptr;
  if (record == nullptr) return 5;
  // The row takes the record before the fields are read, so a failed read still leaves an owner to
  // release it.
  row->record = record;
  BmBlock kept;
  int status = ReadRowFields(in, record, &kept, &row->aux_chain_id);
  uint64_t id = 0;
  const bool has_id = status == 0 && GetRecordId(record, &id);
  row->id_hint = has_id ? id : 0;  // a record without id is found as 0
  if (status == 0 && kept.size != 0) {
    row->kept = static_cast<uint8_t*>(BmAlloc(kept.size));
    if (row->kept == nullptr) return 5;
    memcpy(row->kept, kept.data, kept.size);
    row->kept_length = kept.size;
  }
  return status;
}

// Decodes a row whose place in the image is already known. It either succeeds and counts the row
// as decoded, or puts the row back to its located, undecoded state so that a later read can try
// again.
int XdbStorage::DecodeKeptRow(XdbDataBlock* block, XdbRow* row) {
  XdbByteReader in(block->image + row->stored_at, row->stored_length);
  const uint64_t hint = row->id_hint;
  int status = DecodeStoredRow(&in, row);
  if (status == 0 && in.left() != 0) status = 13;  // not the bytes the scan found
  if (status != 0) {
    FreeRow(row);
    // DecodeStoredRow overwrites the hint even when it fails. Without the old value the row could
    // no longer be found by its id.
    row->id_hint = hint;
    row->kept_length = 0;
    row->aux_chain_id = 0;
    return status;
  }
  row->record->Modified = 0;
  CountRowDecoded(block);
  return 0;
}

// Call it exactly once for each row that gains its record. The image is freed with the last one,
// so nothing may read from it after this call without checking undecoded.
void XdbStorage::CountRowDecoded(XdbDataBlock* block) {
  if (--block->undecoded == 0) {
    BmFree(block->image);
    block->image = nullptr;
  }
}

// Finds where the next row starts and ends, and its id, without building a record if it can. Rows
// have no stored offsets, so they must be located in order, each starting where the one before
// ended.
int XdbStorage::LocateNextRow(XdbDataBlock* block) {
  // Located rows form a prefix of the array: with 5 rows and 3 unlocated, the next one is row 2. A
  // row is decoded only after it is located, so the image still exists here.
  XdbRow* row = &block->rows[block->rows.count - block->unlocated];
  const uint64_t at = block->locate_at;
  XdbByteReader in(block->image + at, block->image_end - at);
  bool sure = false;
  bool located = ScanStoredRow(&in, &row->id_hint, &sure) == 0;
  row->stored_at = at;
  row->stored_length = located ? in.position() : 0;
  --block->unlocated;
  // A row whose id is not plainly there is decoded now, for its id.
  if (located && !sure) located = DecodeKeptRow(block, row) == 0;
  if (!located) {
    // The row is decoded as the whole block's decode reads it: from its
    // start on to the end of the rows, so that its faults read the same.
    XdbByteReader rest(block->image + at, block->image_end - at);
    const int status = DecodeStoredRow(&rest, row);
    if (status != 0) {
      FreeRow(row);
      *row = XdbRow{};
      // The row counts as unlocated again and locate_at has not moved, so the next attempt starts
      // at the same row and reports its fault again.
      ++block->unlocated;
      return status;
    }
    row->record->Modified = 0;
    row->stored_length = rest.position();
    block->locate_at = at + row->stored_length;
    CountRowDecoded(block);
    return 0;
  }
  block->locate_at = at + row->stored_length;
  return 0;
}

// Brings a partly decoded block to the state of a whole read. It stops at the first fault and
// leaves the rows decoded so far in place.
int XdbStorage::DecodeKeptRows(XdbDataBlock* block) {
  // In the rows' order, as the whole block's decode meets their faults.
  for (uint64_t i = 0; block->undecoded != 0 && i < block->rows.count; ++i) {
    if (i == block->rows.count - block->unlocated) {
      if (int status = LocateNextRow(block)) return status;
    }
    XdbRow& row = block->rows[i];
    // LocateNextRow may have decoded this row itself to learn its id. Decoding it again would leak
    // the record and count the row twice.
    if (row.record != nullptr) continue;
    if (int status = DecodeKeptRow(block, &row)) return status;
  }
  return 0;
}

namespace {

// Reads over a field list (after its fields-follow value), nested lists
// included; deeper than any form is not a row.
int SkipFieldList(XdbByteReader* in, int depth) {
  if (depth > 64) return 13;
  for (;;) {
    uint8_t number = 0;
    if (int status = in->ReadByte(&number)) return status;
    if (number == 0) return 0;
    uint8_t type = 0;
    if (int status = SkipXdbValue(in, &type, nullptr)) return status;
    if ((type & kXdbFieldsFollow) != 0) {
      if (int status = SkipFieldList(in, depth + 1)) return status;
    }
  }
}

}  // namespace

namespace {

// Payload bytes after the type byte of a value without child fields, by
// code: a fixed size, kLengthFollows for a string (1, 2 or 4 length
// bytes, then the text), kNotFast for a code the quick scan leaves to the
// full reader (unknown codes among them).
constexpr int8_t kLengthFollows = -1;
constexpr int8_t kNotFast = -2;
constexpr int8_t kPayload[32] = {
    0,        kLengthFollows, kLengthFollows, kLengthFollows, 1,        2,        4,        8,
    kNotFast, kNotFast,       0,              0,              0,        3,        5,        kNotFast,
    kNotFast, kNotFast,       kNotFast,       kNotFast,       kNotFast, 6,        12,       kNotFast,
    kNotFast, kNotFast,       kNotFast,       kNotFast,       kNotFast, kNotFast, kNotFast, kNotFast};

uint64_t BigEndian(const uint8_t* p, uint64_t n) {
  uint64_t value = 0;
  for (uint64_t i = 0; i < n; ++i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

// Rows of plain fields (no child fields, no attribute) are read over in
// place; any other row takes the full reader from its start.
int XdbStorage::ScanStoredRow(XdbByteReader* in, uint64_t* id, bool* sure) {
  // The scan runs on raw pointers and leaves the reader untouched until the final Take. That is
  // why each fallback can hand the same reader to the full scan and have it begin at the row's
  // start.
  const uint8_t* const start = in->at(in->position());
  const uint8_t* const end = start + in->left();
  const uint8_t* p = start;
  int ids = 0;
  uint64_t last_id = 0;
  for (;;) {
    if (p == end) return ScanStoredRowFully(in, id, sure);
    const uint8_t number = *p++;
    if (number == 0) break;
    if (p == end) return ScanStoredRowFully(in, id, sure);
    const uint8_t type = *p++;
    const int8_t payload = kPayload[type & kXdbCodeMask];
    if ((type & (kXdbFieldsFollow | kXdbAttribute)) != 0 || payload == kNotFast) {
      return ScanStoredRowFully(in, id, sure);
    }
    uint64_t size = static_cast<uint64_t>(payload);
    if (payload == kLengthFollows) {
      const uint64_t width = uint64_t{1} << ((type & kXdbCodeMask) - 1);  // 1, 2, 4
      if (static_cast<uint64_t>(end - p) < width) return ScanStoredRowFully(in, id, sure);
      size = BigEndian(p, width);
      p += width;
    }
    // Compares the size with the bytes left rather than moving the pointer first, so a large
    // length cannot carry it past the end.
    if (static_cast<uint64_t>(end - p) < size) return ScanStoredRowFully(in, id, sure);
    const FieldName& name = field_names[number];
    if (name.resolved ? name.kind == kFieldId : IsIdFieldNumber(number)) {
      ++ids;
      if (!IsXdbIntegerType(type)) return ScanStoredRowFully(in, id, sure);
      last_id = BigEndian(p, size);
    }
    p += size;
  }
  // The last id wins, and it is sure only when it was the only one. Ids 7 and then 9 give 9 with
  // sure false, which makes LocateNextRow decode the row.
  const uint8_t* taken = nullptr;
  if (int status = in->Take(static_cast<uint64_t>(p - start), &taken)) return status;
  *id = ids != 0 ? last_id : 0;
  *sure = ids == 1;
  return 0;
}

// A number that cannot be resolved to a name counts as not being the id field; the scan goes on
// without an error.
bool XdbStorage::IsIdFieldNumber(uint8_t number) {
  FieldName* name = nullptr;
  return ResolveFieldName(number, &name) && name->kind == kFieldId;
}

int XdbStorage::ScanStoredRowFully(XdbByteReader* in, uint64_t* id, bool* sure) {
  int ids = 0;
  bool plain = true;
  *id = 0;
  for (;;) {
    uint8_t number = 0;
    if (int status = in->ReadByte(&number)) return status;
    if (number == 0) break;
    uint8_t type = 0;
    int64_t integer = 0;
    if (int status = SkipXdbValue(in, &type, &integer)) return status;
    FieldName* name = nullptr;
    if (ResolveFieldName(number, &name) && name->kind == kFieldId) {
      ++ids;
      // Only a plain integer is surely the id the record reads back.
      plain = plain && (type & (kXdbFieldsFollow | kXdbAttribute)) == 0 && IsXdbIntegerType(type);
      *id = static_cast<uint64_t>(integer);
    }
    if ((type & kXdbFieldsFollow) != 0) {
      if (int status = SkipFieldList(in, 1)) return status;
    }
  }
  *sure = ids == 1 && plain;
  return 0;
}

// The one way a block enters the cache. With one_row set, a single block of several rows is kept
// as an image and decoded on demand; otherwise all rows are decoded before it returns.
int XdbStorage::ReadDataBlock(uint64_t k, bool one_row, XdbDataBlock** out) {
  if (k >= block_table.count) return 3;
  if (XdbDataBlock* cached = block_table[k].cached) {
    // An earlier one-row read may have left rows undecoded, and a caller asking for the whole
    // block expects a record in each.
    if (!one_row && cached->undecoded != 0) {
      if (int status = DecodeKeptRows(cached)) return status;
    }
    *out = cached;
    return 0;
  }
  // Trimming comes before the new block is listed, so it cannot evict the block being loaded. It
  // may write dirty blocks, so a load can fail with a write error.
  if (int status = TrimDataBlockCache()) return status;
  // The first block is read where a one-row read keeps it: the rows not
  // decoded stay there.
  struct OwnedImage {
    uint8_t* data = nullptr;
    ~OwnedImage() { BmFree(data); }
  } first;
  first.data = static_cast<uint8_t*>(BmAlloc(block_size));
  if (first.data == nullptr) return 5;
  if (int status = ReadBlock(k, kXdbDataBlock, first.data)) return status;
  ++data_block_loads;
  uint64_t used = GetBE32(first.data + 2);
  uint64_t rows = GetBE16(first.data + 6);
  // The stored size counts the row bytes plus 2, as FlushRow writes it, so 2 or less means no row
  // bytes.
  if (used <= 2 || rows == 0) return 3;
  uint64_t length = used - 2;
  uint64_t n = 1;
  uint64_t run_id = 0;
  BmBlock assembled;
  const uint8_t* bytes = first.data + kXdbDataHeader;
  if (length > block_size - kXdbDataHeader) {
    if (rows != 1) return 3;
    // With 4096-byte blocks and a 10-byte continuation header, a used size of 5002 gives 4997 /
    // 4086 + 1 = 2 blocks.
    n = (used - 5) / (block_size - kXdbDataNextHeader) + 1;
    if (int status = assembled.SetSize(length)) return status;
    memcpy(assembled.data, bytes, block_size - kXdbDataHeader);
    BmBlock image;
    if (int status = image.SetSize(block_size)) return status;
    uint64_t filled = block_size - kXdbDataHeader;
    for (uint64_t i = 1; i < n; ++i) {
      if (int status = ReadBlock(k + i, kXdbDataContinuation, image.data)) return status;
      uint64_t id = GetBE64(image.data + 2);
      // Once a continuation block has given a non-zero id, the later ones must repeat it: 7, 7, 9
      // ends in status 13, since the last block belongs to another row.
      if (run_id != 0 && id != run_id) return 13;
      if (id != 0) run_id = id;
      uint64_t take = std::min(block_size - kXdbDataNextHeader, length - filled);
      memcpy(assembled.data + filled, image.data + kXdbDataNextHeader, take);
      filled += take;
    }
    bytes = assembled.data;
  }
  auto* block = new (std::nothrow) XdbDataBlock();
  if (block == nullptr) return 5;
  block->block_count = n;
  int status = block->rows.SetCountZeroed(rows);
  // One row wanted from a block of several: the block stays as read, and
  // its rows are located and decoded only as reads need them.
  const bool kept = status == 0 && one_row && n == 1 && rows > 1;
  if (kept) {
    // Row places count from the image's start, past the block's header.
    block->image = first.data;
    // The block owns the image from here on; clearing the pointer keeps OwnedImage from freeing it
    // as well.
    first.data = nullptr;
    block->undecoded = rows;
    block->unlocated = rows;
    block->locate_at = kXdbDataHeader;
    block->image_end = kXdbDataHeader + length;
  }
  XdbByteReader in(bytes, length);
  for (uint64_t i = 0; !kept && status == 0 && i < rows; ++i) {
    status = DecodeStoredRow(&in, &block->rows[i]);
    uint64_t id = 0;
    if (status == 0 && n > 1 && (!GetRecordId(block->rows[i].record, &id) || id != run_id)) {
      status = 13;
    }
  }
  // The number is listed before the table points to the block, so a failure here needs no undoing
  // beyond deleting the block.
  if (status == 0) status = InsertSortedBlockNumber(&cached_blocks, k);
  if (status != 0) {
    DeleteDataBlock(block);
    return status;
  }
  for (XdbRow& row : block->rows) {
    if (row.record != nullptr) row.record->Modified = 0;
  }
  block_table[k].cached = block;
  *out = block;
  return 0;
}

// Writes the block anew from its records. It does not save the old contents itself: both callers
// run PreserveDataBlocks first, and a new caller must do the same.
int XdbStorage::FlushRow(uint64_t k) {
  XdbDataBlock* block = k < block_table.count ? block_table[k].cached : nullptr;
  if (block == nullptr || block->rows.count == 0) return 3;
  // The output is built from records alone, so a row still held only in the image has to be
  // decoded first.
  if (int status = DecodeKeptRows(block)) return status;
  BmBlock rows;
  for (const XdbRow& row : block->rows) {
    if (int status = WriteRowFields(&rows, row.record, &row)) return status;
  }
  uint64_t s = rows.size;
  uint64_t n = XdbDataBlockCount(s, block_size);
  // Only a row that is alone in its block may run on into continuation blocks; ReadDataBlock
  // refuses any other layout.
  if (n > 1 && block->rows.count >= 2) return RaiseError("FlushRow(): invalid size");
  // A flush neither takes nor gives up blocks. A change that alters how many the rows need must
  // have updated block_count before this point.
  if (n != block->block_count) return RaiseError("FlushRow(): blocks num mismatch");
  BmBlock image;
  if (int status = image.SetSize(block_size)) return status;
  memset(image.data, 0, block_size);
  image.data[0] = kXdbBlockMarker;
  image.data[1] = kXdbDataBlock;
  PutBE32(image.data + 2, s + 2);
  PutBE16(image.data + 6, block->rows.count);
  uint64_t first = std::min(s, block_size - kXdbDataHeader);
  memcpy(image.data + kXdbDataHeader, rows.data, first);
  if (int status = WriteBlock(k, image.data)) return status;
  if (n == 1) {
    SetBlockUsedSize(k, s + kXdbDataHeader);
  } else {
    SetBlockUsedSize(k, block_size);
    uint64_t id = 0;
    (void)GetRecordId(block->rows[0].record, &id);  // a record without id carries 0
    uint64_t done = first;
    for (uint64_t i = 1; i < n; ++i) {
      memset(image.data, 0, block_size);
      image.data[0] = kXdbBlockMarker;
      image.data[1] = kXdbDataContinuation;
      PutBE64(image.data + 2, id);
      uint64_t take = std::min(block_size - kXdbDataNextHeader, s - done);
      memcpy(image.data + kXdbDataNextHeader, rows.data + done, take);
      done += take;
      if (int status = WriteBlock(k + i, image.data)) return status;
    }
  }
  // Cleared only after the last write, so a block whose flush failed midway stays dirty and is
  // written again by the next flush.
  block->dirty = 0;
  return 0;
}

// Drops the block without writing it, changes included, and leaves its number in cached_blocks.
// The caller must remove that entry, because the trim and flush loops follow cached without a null
// check.
void XdbStorage::UnloadDataBlock(uint64_t k) {
  XdbDataBlock* block = block_table[k].cached;
  if (block == nullptr) return;
  DeleteDataBlock(block);
  block_table[k].cached = nullptr;
}

// Saves the old contents of each block in every run, then flushes the journal once for the whole
// batch. It must finish before the first overwrite. Each number must be that of a cached block,
// since the run length is read from there.
int XdbStorage::PreserveDataBlocks(const uint64_t* numbers, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t count = block_table[numbers[i]].cached->block_count;
    for (uint64_t j = 0; j < count; ++j) {
      if (int status = PreserveBlock(numbers[i] + j)) return status;
    }
  }
  return FlushBlockJournal();
}

// Makes room before a load: clean blocks go first, in block order, and dirty ones are written only
// if that was not enough. Block and row pointers from earlier loads may die here unless
// trimming_guard is set.
int XdbStorage::TrimDataBlockCache() {
  uint64_t limit = XdbMaxCachedDataBlocks;
  if (trimming_guard || cached_blocks.count < limit) return 0;
  for (uint64_t i = 0; i < cached_blocks.count;) {
    uint64_t k = cached_blocks[i];
    if (block_table[k].cached->dirty) {
      ++i;
      continue;
    }
    // The index stays put, because erasing moves the next number into this place.
    UnloadDataBlock(k);
    cached_blocks.Erase(i);
    if (cached_blocks.count < limit) return 0;
  }
  // Only dirty blocks are left by now. With 40 of them, 33 are written and unloaded and 7 stay
  // cached.
  uint64_t batch = std::min(kTrimFlushBatch, cached_blocks.count);
  if (int status = PreserveDataBlocks(cached_blocks.data, batch)) return status;
  for (uint64_t i = 0; i < batch; ++i) {
    // Always the front entry, since each round erases the one it has finished.
    uint64_t k = cached_blocks[0];
    if (int status = FlushRow(k)) return status;
    UnloadDataBlock(k);
    cached_blocks.Erase(0);
  }
  return 0;
}

// Collects the dirty blocks first so that one journal flush covers them all before any is
// overwritten. The blocks stay cached afterwards.
int XdbStorage::FlushDataBlocks() {
  TArray<uint64_t> dirty;
  for (uint64_t k : cached_blocks) {
    if (!block_table[k].cached->dirty) continue;
    if (int status = dirty.Append(k)) return status;
  }
  if (int status = PreserveDataBlocks(dirty.data, dirty.count)) return status;
  for (uint64_t k : dirty) {
    if (int status = FlushRow(k)) return status;
  }
  return 0;
}

// Unwritten changes are lost, so call FlushDataBlocks first if they are to be kept.
void XdbStorage::DropDataBlockCache() {
  for (uint64_t k : cached_blocks) UnloadDataBlock(k);
  cached_blocks.Free();
}
