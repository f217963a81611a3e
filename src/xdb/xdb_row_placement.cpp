// Where rows go: used sizes and the free-space index, placement of new
// rows, rewriting in place or moving changed ones, and removal.
#include <cstring>

#include "base/bm_block.h"
#include "base/number_text.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/t_file.h"
#include "elements/elem_factory.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "storage/record_id.h"
#include "xdb/xdb_format.h"
#include "xdb/xdb_row.h"
#include "xdb/xdb_storage.h"
#include "xdb/xdb_value.h"

namespace {

// A copy of bytes in a buffer of the allocator; null for none.
int CopyKept(const BmBlock* aux, uint8_t** kept, uint64_t* length) {
  *kept = nullptr;
  *length = 0;
  if (aux == nullptr || aux->size == 0) return 0;
  *kept = static_cast<uint8_t*>(BmAlloc(aux->size));
  if (*kept == nullptr) return 5;
  memcpy(*kept, aux->data, aux->size);
  *length = aux->size;
  return 0;
}

// Whether no one but the row holds a reference on record or on any element
// below it: then nothing can change it without going through the catalog.
bool HeldOnlyByRow(XmElem* record) {
  if (record->RefCount() != 1) return false;
  for (XmElem* child : record->Children) {
    if (!HeldOnlyByRow(child)) return false;
  }
  return true;
}

uint64_t RecordIdOf(XmElem* record) {
  uint64_t id = 0;
  (void)GetRecordId(record, &id);  // a record without id is reported as 0
  return id;
}

}  // namespace

void XdbStorage::InitBlockUsedSize(uint64_t k, uint64_t used) {
  used = std::min(used, block_size);
  if (block_size - used >= kXdbMinFreeBytesListed) (void)free_space.Insert(block_size - used, k);
  block_table[k].used = used;
}

void XdbStorage::SetBlockUsedSize(uint64_t k, uint64_t used) {
  used = std::min(used, block_size);
  if (used == block_table[k].used) return;
  if (block_table[k].used != 0) RemoveFreeSpaceEntry(k);
  // A pair that cannot be inserted only hides the block from placement.
  if (block_size - used >= kXdbMinFreeBytesListed) (void)free_space.Insert(block_size - used, k);
  block_table[k].used = used;
  data_map_dirty = 1;
}

void XdbStorage::RemoveFreeSpaceEntry(uint64_t k) {
  uint64_t used = block_table[k].used;
  if (used == 0) WriteHostMessage("Invalid unused space prevous size");
  if (block_size - used >= kXdbMinFreeBytesListed && free_space.Remove(block_size - used, k) != 0) {
    WriteHostMessage("Invalid unused space removal");
  }
}

int XdbStorage::NewDataBlock(uint64_t n, uint64_t s, uint64_t* k, XdbDataBlock** out) {
  if (int status = TrimDataBlockCache()) return status;
  auto* block = new (std::nothrow) XdbDataBlock();
  if (block == nullptr) return 5;
  block->block_count = n;
  uint64_t first = 0;
  int status = AllocBlocks(n, &first);
  if (status == 0) status = InsertSortedBlockNumber(&data_blocks, first);
  if (status == 0) {
    status = InsertSortedBlockNumber(&cached_blocks, first);
    if (status != 0) RemoveSortedBlockNumber(&data_blocks, first);
  }
  if (status != 0) {
    delete block;
    if (first != 0)
      (void)FreeBlocks(first, n);  // the allocation's own failure is the one to report
    return status;
  }
  block_table[first].cached = block;
  InitBlockUsedSize(first, s + kXdbDataHeader);
  *k = first;
  *out = block;
  return 0;
}

int XdbStorage::ActualBlockSize(XdbDataBlock* block, uint64_t* size) {
  // Measuring every row of the block on each placement was most of an
  // insertion's cost; a row's size can only change through someone who
  // holds a part of its record, and a holder got it from an exposed block.
  uint64_t total = kXdbDataHeader;
  for (XdbRow& row : block->rows) {
    uint64_t s = row.size;
    if (block->exposed || s == 0) {
      if (int status = GetRowSize(row.record, &row, &s)) return status;
      row.size = HeldOnlyByRow(row.record) ? s : 0;
    }
    total += s;
  }
  block->exposed = 0;
  *size = total;
  return 0;
}

int XdbStorage::PlaceRow(XdbRow* row, IndexEntry* out) {
  uint64_t s = 0;
  if (int status = GetRowSize(row->record, row, &s)) return status;
  uint64_t n = XdbDataBlockCount(s, block_size);
  XdbDataBlock* block = nullptr;
  uint64_t k = 0;
  if (n == 1) {
    // Best fit: the smallest recorded free space that holds the row, and
    // only that block (its recorded size may lag behind its records).
    uint64_t low = 0;
    uint64_t high = free_space.count;
    while (low < high) {
      uint64_t middle = (low + high) / 2;
      if (free_space.pairs[middle].key < s) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    if (low < free_space.count) {
      k = free_space.pairs[low].value;
      if (int status = FetchDataBlock(k, &block)) return status;
      uint64_t actual = 0;
      if (int status = ActualBlockSize(block, &actual)) return status;
      if (actual + s <= block_size) {
        SetBlockUsedSize(k, actual + s);
      } else {
        block = nullptr;
      }
    }
  } else {
    BmStr line = StrConcatText("WARNING: LARGE CATALOG RECORD ( ", UIntToStr(s));
    line = StrConcat(line, BmStr::FromText("): "));
    line = StrConcat(line, catalog_url.path);
    line = StrConcat(line, BmStr::FromText(" "));
    line = StrConcat(line, UIntToStr(RecordIdOf(row->record)));
    WriteLogLine("", line.Text(), 255);
  }
  if (block == nullptr) {
    if (int status = NewDataBlock(n, s, &k, &block)) return status;
  }
  row->id_hint = RecordIdOf(row->record);
  if (int status = block->rows.Append(*row)) {
    if (block->rows.count == 0) (void)RemoveRowFromBlock(k, block, nullptr);
    return status;
  }
  block->dirty = 1;
  data_map_dirty = 1;
  *out = IndexEntry{row->id_hint, k};
  return 0;
}

int XdbStorage::InsertRecordRow(XmElem* record, const BmBlock* aux, bool chained,
                                IndexEntry* out) {
  XdbRow row{record, nullptr, 0, 0, 0};
  if (chained && aux != nullptr && aux->size != 0) {
    bool moved = false;
    if (int status = WriteChain(0, *aux, &moved, &row.aux_chain_id)) return status;
  } else if (int status = CopyKept(aux, &row.kept, &row.kept_length)) {
    return status;
  }
  record->AddRef();
  if (int status = PlaceRow(&row, out)) {
    record->Release();
    BmFree(row.kept);
    return status;
  }
  ++record_count;
  header_dirty = 1;
  for (XdbIndexDef* index : indexes) {
    if (int status = AddRecordToIndex(index, record, *out)) return status;
  }
  return 0;
}

XdbRow* FindRowByHint(XdbDataBlock* block, uint64_t id, uint64_t from) {
  const uint64_t located = block->rows.count - block->unlocated;
  for (uint64_t i = from; i < located; ++i) {
    XdbRow& row = block->rows[i];
    if (row.id_hint == id && (row.record == nullptr || RecordIdOf(row.record) == id)) return &row;
  }
  return nullptr;
}

XdbRow* FindRowById(XdbDataBlock* block, uint64_t id) {
  // Reading a record's id field costs several dependent loads; the hints
  // lie side by side. A hint that no longer holds sends the search through
  // every record.
  if (XdbRow* row = FindRowByHint(block, id, 0)) return row;
  const uint64_t located = block->rows.count - block->unlocated;
  for (uint64_t i = 0; i < located; ++i) {
    XdbRow& row = block->rows[i];
    if (row.record != nullptr && RecordIdOf(row.record) == id) return &row;
  }
  return nullptr;
}

namespace {

XdbRow* FindRowOf(XdbDataBlock* block, const XmElem* record) {
  for (XdbRow& row : block->rows) {
    if (row.record == record) return &row;
  }
  return nullptr;
}

}  // namespace

int XdbStorage::UpdateRecordRow(const IndexEntry& ref, XmElem* record, const BmBlock* aux,
                                bool chained, IndexEntry* out) {
  uint64_t k = ref.block;
  XdbDataBlock* block = nullptr;
  if (int status = LoadDataBlock(k, &block)) return status;
  XdbRow* row = FindRowById(block, ref.id);
  if (row == nullptr) return 3;
  XmElem* old_record = row->record;
  uint64_t chain_id = row->aux_chain_id;
  if (!chained && chain_id != 0) {
    uint64_t length = 0;
    if (int status = ReadChainLength(chain_id, &length)) return status;
    if (int status =
            FreeBlocks(XdbChainFirstBlock(chain_id), XdbChainBlockCount(length, block_size))) {
      return status;
    }
    chain_id = 0;
  } else if (chained) {
    bool moved = false;
    BmBlock empty;
    if (int status = WriteChain(chain_id, aux != nullptr ? *aux : empty, &moved, &chain_id))
      return status;
  }
  if (int status = LoadDataBlock(k, &block)) return status;
  row = FindRowOf(block, old_record);
  if (row == nullptr) return 3;
  uint8_t* kept = nullptr;
  uint64_t kept_length = 0;
  if (!chained) {
    if (int status = CopyKept(aux, &kept, &kept_length)) return status;
  }
  record->AddRef();
  const XdbRow updated{record, kept, kept_length, chain_id, RecordIdOf(record)};
  XdbRow previous = *row;
  previous.aux_chain_id = chain_id;  // the chain as it is now
  *row = updated;
  uint64_t s = 0;
  for (const XdbRow& each : block->rows) {
    uint64_t size = 0;
    if (int status = GetRowSize(each.record, &each, &size)) {
      *row = previous;
      record->Release();
      BmFree(kept);
      return status;
    }
    s += size;
  }
  uint64_t n = XdbDataBlockCount(s, block_size);
  bool in_place = (n >= 2 && n == block->block_count) ||
                  (block->block_count == 1 && s + kXdbDataHeader <= block_size);
  if (in_place) {
    BmFree(previous.kept);
    if (n == 1) SetBlockUsedSize(k, s + kXdbDataHeader);
    block->dirty = 1;
    *out = IndexEntry{ref.id, k};
    for (XdbIndexDef* index : indexes) {
      if (int status = UpdateRecordInIndex(index, old_record, record, *out)) return status;
    }
    old_record->Release();
    return 0;
  }
  // The old row stays until the new one has its place: a full disk that
  // refuses a new block must not take the record with it. The new row
  // never fits into block k (that was just found), so PlaceRow looks
  // elsewhere.
  *row = previous;
  // The old entries go before the row: freeing the row's blocks may cut
  // the file, and a chunk read back in between must not name a block
  // beyond its end.
  for (XdbIndexDef* index : indexes) {
    if (int status = RemoveRecordFromIndex(index, old_record, ref)) return status;
  }
  XdbRow moving = updated;
  uint8_t guard = trimming_guard;
  trimming_guard = 1;
  int status = PlaceRow(&moving, out);
  if (status == 0) {
    data_map_dirty = 1;
    block_table[out->block].cached->dirty = 1;
    status = RemoveRowFromBlock(k, block, old_record);
    if (status != 0) {
      // The old row stayed: the new one goes again (and its kept bytes
      // with it).
      if (RemoveRowFromBlock(out->block, block_table[out->block].cached, record) == 0) {
        kept = nullptr;
      }
    }
  }
  trimming_guard = guard;
  if (status != 0) {
    for (XdbIndexDef* index : indexes) {
      (void)AddRecordToIndex(index, old_record, ref);  // best effort: the old row stands
    }
    record->Release();
    BmFree(kept);
    return status;
  }
  for (XdbIndexDef* index : indexes) {
    if (int added = AddRecordToIndex(index, record, *out)) return added;
  }
  old_record->Release();
  return 0;
}

int XdbStorage::RemoveRowFromBlock(uint64_t k, XdbDataBlock* block, XmElem* record) {
  if (block->rows.count <= 1) {
    if (block->rows.count == 0 && record != nullptr) return 3;
    RemoveSortedBlockNumber(&data_blocks, k);
    RemoveFreeSpaceEntry(k);
    block_table[k].cached = nullptr;
    RemoveSortedBlockNumber(&cached_blocks, k);
    uint64_t count = block->block_count;
    if (block->rows.count == 1) BmFree(block->rows[0].kept);
    delete block;
    data_map_dirty = 1;
    return FreeBlocks(k, count);
  }
  uint64_t position = 0;
  while (position < block->rows.count && block->rows[position].record != record) ++position;
  if (position == block->rows.count) return 3;
  const XdbRow removed = block->rows[position];
  block->rows.Erase(position);
  uint64_t total = 0;
  int status = ActualBlockSize(block, &total);
  if (status == 0 && total <= block_size) {
    SetBlockUsedSize(k, total);
    block->dirty = 1;
    BmFree(removed.kept);
    return 0;
  }
  if (status == 0) {
    status = block->dirty ? RaiseError("BLOCK USED SIZE AFTER REMOVAL IS TOO LARGE")
                          : RemoveRow(k, RecordIdOf(record));
  }
  if (status == 0) {
    BmFree(removed.kept);
    return 0;
  }
  // The row stays, in memory as in the file (a full disk refuses the
  // journal that RemoveRow needs).
  if (block->rows.InsertAt(position, removed) != 0) BmFree(removed.kept);
  return status;
}

int XdbStorage::RemoveRow(uint64_t k, uint64_t id) {
  WriteLogLine("",
               StrConcat(BmStr::FromText("WARNING: removing record directly from flushed block. "),
                         catalog_url.path)
                   .Text(),
               255);
  BmBlock image;
  if (int status = image.SetSize(block_size)) return status;
  if (int status = ReadBlock(k, kXdbDataBlock, image.data)) return status;
  uint64_t used = GetBE32(image.data + 2);
  uint64_t rows = GetBE16(image.data + 6);
  if (used <= 2 || rows < 2 || used - 2 > block_size - kXdbDataHeader) return 3;
  XdbByteReader in(image.data + kXdbDataHeader, used - 2);
  XmFormElem* top = recordElem;
  for (uint64_t i = 0; i < rows; ++i) {
    uint64_t start = in.position();
    XmElem* scratch = top != nullptr ? Instantiate(top, nullptr, 0) : nullptr;
    if (scratch == nullptr) return 5;
    int status = ReadRowFields(&in, scratch, nullptr, nullptr);
    uint64_t found = RecordIdOf(scratch);
    scratch->Release();
    if (status != 0) return status;
    if (found != id) continue;
    uint64_t length = in.position() - start;
    uint8_t* row = image.data + kXdbDataHeader + start;
    uint64_t end = kXdbDataHeader + used - 2;
    memmove(row, row + length, end - (kXdbDataHeader + start + length));
    memset(image.data + end - length, 0, length);
    PutBE32(image.data + 2, used - length);
    PutBE16(image.data + 6, rows - 1);
    if (int status = PreserveBlock(k)) return status;
    if (int status = WriteBlock(k, image.data)) return status;
    SetBlockUsedSize(k, used - 2 - length + kXdbDataHeader);
    return 0;
  }
  return 3;
}
