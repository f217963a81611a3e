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

int XdbStorage::LoadDataBlock(uint64_t k, XdbDataBlock** out) {
  if (int status = FetchDataBlock(k, out)) return status;
  (*out)->exposed = 1;
  return 0;
}

int XdbStorage::FetchDataBlock(uint64_t k, XdbDataBlock** out) {
  if (k >= block_table.count) return 3;
  if (block_table[k].cached != nullptr) {
    *out = block_table[k].cached;
    return 0;
  }
  if (int status = TrimDataBlockCache()) return status;
  BmBlock image;
  if (int status = image.SetSize(block_size)) return status;
  if (int status = ReadBlock(k, kXdbDataBlock, image.data)) return status;
  ++data_block_loads;
  uint64_t used = GetBE32(image.data + 2);
  uint64_t rows = GetBE16(image.data + 6);
  if (used <= 2 || rows == 0) return 3;
  uint64_t length = used - 2;
  uint64_t n = 1;
  uint64_t run_id = 0;
  BmBlock assembled;
  const uint8_t* bytes = image.data + kXdbDataHeader;
  if (length > block_size - kXdbDataHeader) {
    if (rows != 1) return 3;
    n = (used - 5) / (block_size - kXdbDataNextHeader) + 1;
    if (int status = assembled.SetSize(length)) return status;
    memcpy(assembled.data, bytes, block_size - kXdbDataHeader);
    uint64_t filled = block_size - kXdbDataHeader;
    for (uint64_t i = 1; i < n; ++i) {
      if (int status = ReadBlock(k + i, kXdbDataContinuation, image.data)) return status;
      uint64_t id = GetBE64(image.data + 2);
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
  XdbByteReader in(bytes, length);
  XmFormElem* top = recordElem;
  for (uint64_t i = 0; status == 0 && i < rows; ++i) {
    XmElem* record = top != nullptr ? Instantiate(top, nullptr, 0) : nullptr;
    if (record == nullptr) {
      status = 5;
      break;
    }
    block->rows[i].record = record;
    BmBlock kept;
    status = ReadRowFields(&in, record, &kept, &block->rows[i].aux_chain_id);
    uint64_t id = 0;
    const bool has_id = status == 0 && GetRecordId(record, &id);
    block->rows[i].id_hint = has_id ? id : 0;  // a record without id is found as 0
    if (status == 0 && n > 1 && (!has_id || id != run_id)) status = 13;
    if (status == 0 && kept.size != 0) {
      block->rows[i].kept = static_cast<uint8_t*>(BmAlloc(kept.size));
      if (block->rows[i].kept == nullptr) status = 5;
      if (status == 0) memcpy(block->rows[i].kept, kept.data, kept.size);
      block->rows[i].kept_length = kept.size;
    }
  }
  if (status == 0) status = InsertSortedBlockNumber(&cached_blocks, k);
  if (status != 0) {
    DeleteDataBlock(block);
    return status;
  }
  for (XdbRow& row : block->rows) row.record->Modified = 0;
  block_table[k].cached = block;
  *out = block;
  return 0;
}

int XdbStorage::FlushRow(uint64_t k) {
  XdbDataBlock* block = k < block_table.count ? block_table[k].cached : nullptr;
  if (block == nullptr || block->rows.count == 0) return 3;
  BmBlock rows;
  for (const XdbRow& row : block->rows) {
    if (int status = WriteRowFields(&rows, row.record, &row)) return status;
  }
  uint64_t s = rows.size;
  uint64_t n = XdbDataBlockCount(s, block_size);
  if (n > 1 && block->rows.count >= 2) return RaiseError("FlushRow(): invalid size");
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
  block->dirty = 0;
  return 0;
}

void XdbStorage::UnloadDataBlock(uint64_t k) {
  XdbDataBlock* block = block_table[k].cached;
  if (block == nullptr) return;
  DeleteDataBlock(block);
  block_table[k].cached = nullptr;
}

int XdbStorage::PreserveDataBlocks(const uint64_t* numbers, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t count = block_table[numbers[i]].cached->block_count;
    for (uint64_t j = 0; j < count; ++j) {
      if (int status = PreserveBlock(numbers[i] + j)) return status;
    }
  }
  return FlushBlockJournal();
}

int XdbStorage::TrimDataBlockCache() {
  uint64_t limit = XdbMaxCachedDataBlocks;
  if (trimming_guard || cached_blocks.count < limit) return 0;
  for (uint64_t i = 0; i < cached_blocks.count;) {
    uint64_t k = cached_blocks[i];
    if (block_table[k].cached->dirty) {
      ++i;
      continue;
    }
    UnloadDataBlock(k);
    cached_blocks.Erase(i);
    if (cached_blocks.count < limit) return 0;
  }
  uint64_t batch = std::min(kTrimFlushBatch, cached_blocks.count);
  if (int status = PreserveDataBlocks(cached_blocks.data, batch)) return status;
  for (uint64_t i = 0; i < batch; ++i) {
    uint64_t k = cached_blocks[0];
    if (int status = FlushRow(k)) return status;
    UnloadDataBlock(k);
    cached_blocks.Erase(0);
  }
  return 0;
}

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

void XdbStorage::DropDataBlockCache() {
  for (uint64_t k : cached_blocks) UnloadDataBlock(k);
  cached_blocks.Free();
}
