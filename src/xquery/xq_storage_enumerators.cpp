/*
 * Walks the records of a block-file catalog in four ways: block by block, along a list of record
 * references, through a whole index, and through the part of an index on one side of a border
 * value. Index entries and references lead to records through FindEntryRecord, which reads under
 * the catalog lock. The list and whole-index walks hand out copies built for the requested fields,
 * the other two the records themselves. Except for the list walk, progress is kept in the object:
 * position 0 restarts, and any other position merely continues. Status 4 ends a walk, while an
 * unreadable block raises an error.
 */
#include "xquery/xq_storage_enumerators.h"

#include <mutex>
#include <string>

#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "elements/elem_fields.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "storage/record_id.h"
#include "xdb/xdb_index_def.h"
#include "xdb/xdb_row.h"
#include "xdb/xdb_storage.h"

namespace {

// The record of entry under the storage's lock: from its data block, else
// (it moved since the entry was written) from the block the id index names
// now; null when neither holds it. A block that cannot be read fails.
int FindEntryRecord(XdbStorage* storage, const IndexEntry& entry, XmElem** out) {
  *out = nullptr;
  XdbRow* row = nullptr;
  if (entry.block != 0) {
    if (int status = storage->LoadDataRow(entry.block, entry.id, &row)) {
      return RaiseUnreadableDataBlock(storage, entry.block, status);
    }
    // The record is only lent: no reference is added. Callers must copy it or add a reference
    // before they give up the lock.
    if (row != nullptr) {
      *out = row->record;
      return 0;
    }
  }
  // Without an id index a moved record cannot be followed. It is reported as missing, with status
  // 0 and a null *out.
  if (storage->id_index == nullptr) return 0;
  BmVariant key;
  key.SetInteger(static_cast<int64_t>(entry.id));
  IndexEntry found;
  const int status = storage->FindIndexEntry(storage->id_index, key, &found);
  // If the id index names the block already tried, loading it again could not find the record, so
  // it counts as missing.
  if (status == 4 || (status == 0 && found.block == entry.block)) return 0;
  // The failing index block is not known here; passing 0 leaves the number out of the message.
  if (status != 0) return RaiseUnreadableIndexBlock(storage, 0, status);
  if (int load = storage->LoadDataRow(found.block, found.id, &row)) {
    return RaiseUnreadableDataBlock(storage, found.block, load);
  }
  if (row != nullptr) *out = row->record;
  return 0;
}

// A walk of the id index asking for the integer id alone is answered from
// the index entries: reading each record would pull every data block of
// the catalog through its cache (bounded only by
// XDB-MAX-CACHED-DATA-BLOCKS), so listing the ids of a large catalog would
// cost as much memory as reading all its records.
bool AnswersFromIndex(XdbStorage* storage, XdbIndexDef* index, const TArray<uint64_t>& fields) {
  // Asking for id alone qualifies, while asking for id and a second field does not, since an index
  // entry has no value for the other.
  if (index == nullptr || index != storage->id_index || fields.count != 1) return false;
  XmFormElem* top = storage->recordElem;
  XmFormElem* id = top != nullptr ? top->ChildByAtom(fields.data[0]) : nullptr;
  uint64_t id_atom = 0;
  // FindAtom adds nothing to the table. If "id" is not a known name, no field can carry it, and
  // the comparison with id_atom is not reached.
  return id != nullptr && id->type == kFormElemInteger && !id->IsMultiple() &&
         MemberNameTable().FindAtom("id", 2, &id_atom) && id->name == id_atom;
}

int IdFieldsElem(XdbStorage* storage, const TArray<uint64_t>& fields, uint64_t id,
                 XmElem** out) {
  XmElem* value = nullptr;
  if (int status = CreateFieldsElem(storage->recordElem, fields, &value)) return status;
  BmVariant number;
  number.SetInteger(static_cast<int64_t>(id));
  // The element must have exactly one child to take the id; any other shape gives status 3, and
  // the element is released.
  int status = value->Children.count == 1 ? value->Children.data[0]->SetValue(number) : 3;
  if (status != 0) {
    value->Release();
    return status;
  }
  *out = value;
  return 0;
}

}  // namespace

namespace {

// Builds a message such as "Data block 7 of catalog 'x' cannot be read", followed by the status
// and the path. With k 0 it says just "Data block". An error already recorded for the status is
// kept as the inner one.
int RaiseUnreadableBlock(XdbStorage* storage, const char* kind, uint64_t k, int status) {
  const BmStr name = MemberNameTable().GetName(storage->name);
  const std::string block = k != 0 ? " block " + std::to_string(k) : " block";
  const std::string text = kind + block + " of catalog '" + name.Text() +
                           "' cannot be read (status " + std::to_string(status) + ", " +
                           storage->catalog_url.path.Text() + ").";
  // The reader's own words (a checksum, a record format) stay inside.
  if (CurrentErrorFor(status) != nullptr) return RaiseErrorWithInner(text.c_str(), status);
  return RaiseError(text.c_str());
}

}  // namespace

int RaiseUnreadableDataBlock(XdbStorage* storage, uint64_t k, int status) {
  return RaiseUnreadableBlock(storage, "Data", k, status);
}

int RaiseUnreadableIndexBlock(XdbStorage* storage, uint64_t k, int status) {
  return RaiseUnreadableBlock(storage, "Index", k, status);
}

BmStr XqStorageBlocksEnumerator::GetClassName() const {
  return BmStr::FromText("XqStorageBlocksEnumerator");
}

int XqStorageBlocksEnumerator::GetSize(uint64_t* count) { return storage_->GetSize(count); }

int XqStorageBlocksEnumerator::GetNext(uint64_t position, BmVariant* out, uint64_t* next) {
  IndexEntry ref;
  return NextRecord(position, out, next, &ref);
}

void XqStorageBlocksEnumerator::ReleasePending() {
  // Records before taken_ already belong to callers. With five pending and two taken, only the
  // last three are released.
  for (size_t i = taken_; i < pending_.size(); ++i) pending_[i]->Release();
  pending_.clear();
  taken_ = 0;
}

// Expects pending_ to be empty. The lock is held just long enough to reference one block's
// records, which NextRecord then hands out without it.
int XqStorageBlocksEnumerator::LoadNextBlock() {
  std::lock_guard<std::recursive_mutex> hold(storage_->CatalogLock());
  if (cursor_ >= storage_->data_blocks.count) return 4;
  const uint64_t k = storage_->data_blocks[cursor_];
  XdbDataBlock* block = nullptr;
  if (int status = storage_->LoadDataBlock(k, &block)) {
    return RaiseUnreadableDataBlock(storage_, k, status);
  }
  pending_.reserve(block->rows.count);
  for (uint64_t i = 0; i < block->rows.count; ++i) {
    pending_.push_back(block->rows[i].record);
    // The reference keeps the record alive even if its block leaves the cache once the lock is
    // given up.
    pending_.back()->AddRef();
  }
  block_ = k;
  // The cursor moves only after the block was read, so a call after a failure tries the same block
  // again.
  ++cursor_;
  return 0;
}

int XqStorageBlocksEnumerator::NextRecord(uint64_t position, BmVariant* out, uint64_t* next,
                                          IndexEntry* ref) {
  if (position == 0) {
    ReleasePending();
    cursor_ = 0;
  }
  // A loop and not a single test, because a block may hold no rows; loading goes on until a record
  // turns up or the blocks end.
  while (taken_ == pending_.size()) {
    ReleasePending();
    if (int status = LoadNextBlock()) return status;
  }
  XmElem* record = pending_[taken_++];  // the pending reference goes to the caller
  uint64_t id = 0;
  (void)GetRecordId(record, &id);  // a record without id is reported as 0
  out->SetObject(record);
  *ref = IndexEntry{id, block_};
  *next = position + 1;
  return 0;
}

BmStr XqStorageSidsEnumerator::GetClassName() const {
  return BmStr::FromText("XqStorageSidsEnumerator");
}

// Counts the references, including those whose records have been removed since, so a walk may give
// fewer.
int XqStorageSidsEnumerator::GetSize(uint64_t* count) {
  *count = entries.count;
  return 0;
}

int XqStorageSidsEnumerator::GetNext(uint64_t position, BmVariant* out, uint64_t* next) {
  IndexEntry scratch;
  return NextRecord(position, out, next, &scratch);
}

int XqStorageSidsEnumerator::NextRecord(uint64_t position, BmVariant* out, uint64_t* next,
                                        IndexEntry* ref) {
  std::lock_guard<std::recursive_mutex> hold(storage_->CatalogLock());
  // Here position is a real index into entries. If entries 3 and 4 are gone, a call with position
  // 3 returns the record of entry 5 and sets *next to 6.
  for (uint64_t at = position; at < entries.count; ++at) {
    const IndexEntry entry = entries.data[at];
    XmElem* record = nullptr;
    if (entry.block != 0) {
      if (int status = FindEntryRecord(storage_, entry, &record)) return status;
      if (record == nullptr) continue;  // removed since the query picked it
      *ref = entry;
    } else {
      XdbRow row{};
      // Block 0 means that the entry gives no location, so the record is found by its id, and the
      // lookup is handed ref to fill in.
      const int status = storage_->FindByPrimaryKey(static_cast<int64_t>(entry.id), &row, ref);
      if (status == 4) continue;  // removed since: 4 here is not the list's end
      if (status != 0) return status;
      record = row.record;
    }
    XmElem* value = nullptr;
    if (int status = CreateFieldsCopy(record, fields, &value)) return status;
    out->SetObject(value);
    *next = at + 1;
    return 0;
  }
  return 4;
}

int XqIndexWalk::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                            const JsSourcePos& position, BmVariant* result) {
  static const uint64_t terminate = MemberNameTable().InternText("Terminate");
  // Terminate is accepted and does nothing; result is left as it was.
  if (atom == terminate) return 0;
  return BmObject::CallMethod(atom, args, env, position, result);
}

// Signed, so that the last chunk of an empty index comes out as -1 and compares correctly with
// chunk_.
int64_t XqIndexWalk::ChunkCount() const { return static_cast<int64_t>(index_->chunks.count); }

// k must lie between 0 and ChunkCount() - 1. A chunk's entries may be read only after this call,
// while its low and high keys are used without it.
int XqIndexWalk::LoadChunk(int64_t k) {
  const uint64_t at = static_cast<uint64_t>(k);
  if (int status = storage_->LoadIndexChunk(index_, at)) {
    return RaiseUnreadableIndexBlock(storage_, index_->chunks[at]->block, status);
  }
  return 0;
}

// Moves one chunk in walk order and leaves chunk_ alone at the end. With three chunks a descending
// walk visits 2, 1, 0 and then gets false.
bool XqIndexWalk::StepChunk() {
  if (ascending_ ? chunk_ + 1 >= ChunkCount() : chunk_ <= 0) return false;
  chunk_ += ascending_ ? 1 : -1;
  return true;
}

BmStr XqStorageTotalSortedEnumerator::GetClassName() const {
  return BmStr::FromText("XqStorageTotalSortedEnumerator");
}

int XqStorageTotalSortedEnumerator::GetSize(uint64_t* count) {
  if (restricted) {
    *count = idSet.count;
    return 0;
  }
  return storage_->GetSize(count);
}

int XqStorageTotalSortedEnumerator::NextChunk() {
  const int64_t chunks = ChunkCount();
  if (chunks == 0) return 4;
  if (fresh_) {
    chunk_ = ascending_ ? 0 : chunks - 1;
    fresh_ = false;
  } else if (!StepChunk()) {
    return 4;
  }
  if (int status = LoadChunk(chunk_)) return status;
  // Entries are stored in index order for both directions; NextEntry takes them from the back when
  // the walk descends.
  for (const XdbIndexEntry& entry : index_->chunks[static_cast<uint64_t>(chunk_)]->entries) {
    buffer_.push_back(entry.ref);
  }
  return 0;
}

int XqStorageTotalSortedEnumerator::NextEntry(uint64_t position, IndexEntry* entry) {
  if (position == 0) {
    buffer_.clear();
    fresh_ = true;
    // A negative chunk_ marks a walk that has reached no chunk yet; continuing from that state
    // gives status 3.
    chunk_ = -1;
  } else if (chunk_ < 0) {
    return 3;
  }
  for (;;) {
    while (buffer_.empty()) {
      if (int status = NextChunk()) return status;
    }
    *entry = ascending_ ? buffer_.front() : buffer_.back();
    if (ascending_) {
      buffer_.pop_front();
    } else {
      buffer_.pop_back();
    }
    // In a restricted walk the index supplies only the order: entries whose id is not in idSet are
    // passed over.
    if (!restricted || idSet.FindId(idSetOrder, entry->id) != nullptr) return 0;
  }
}

int XqStorageTotalSortedEnumerator::GetNext(uint64_t position, BmVariant* out, uint64_t* next) {
  std::lock_guard<std::recursive_mutex> hold(storage_->CatalogLock());
  // After a skipped entry the loop goes on with 1, since passing 0 again would restart the walk
  // and meet the same entry forever. *next still counts from the caller's position.
  for (uint64_t at = position;; at = 1) {
    IndexEntry entry;
    if (int status = NextEntry(at, &entry)) return status;
    // Tested before the record is looked up, so that a listing of ids reads no data block.
    if (AnswersFromIndex(storage_, index_, fields)) {
      XmElem* value = nullptr;
      if (int status = IdFieldsElem(storage_, fields, entry.id, &value)) return status;
      out->SetObject(value);
      *next = position + 1;
      return 0;
    }
    XmElem* record = nullptr;
    if (int status = FindEntryRecord(storage_, entry, &record)) return status;
    if (record == nullptr) {
      const BmStr text = StrConcatText("Invalid index entry in ", storage_->catalog_url.path);
      WriteLogLine("critical-error", text.Text(), 0);
      continue;
    }
    XmElem* value = nullptr;
    if (int status = CreateFieldsCopy(record, fields, &value)) return status;
    out->SetObject(value);
    *next = position + 1;
    return 0;
  }
}

// Skips index entries without loading their records. Skip(0, 3) restarts the walk once, takes
// three entries and sets *out to 3. If fewer remain, the status is 4.
int XqStorageTotalSortedEnumerator::Skip(uint64_t position, uint64_t count, uint64_t* out) {
  if (count == 0) {
    *out = position;
    return 0;
  }
  std::lock_guard<std::recursive_mutex> hold(storage_->CatalogLock());
  for (uint64_t i = 0; i < count; ++i) {
    IndexEntry entry;
    if (int status = NextEntry(i == 0 ? position : 1, &entry)) return status;
  }
  *out = position + count;
  return 0;
}

BmStr XqStorageBorderSortedEnumerator::GetClassName() const {
  return BmStr::FromText("XqStorageBorderSortedEnumerator");
}

// The size of the whole catalog, which is an upper bound for the records in range.
int XqStorageBorderSortedEnumerator::GetOptSize(uint64_t* count) {
  return storage_->GetSize(count);
}

// The key stands on the left: with op_ 2 and border 7, key 5 is in range. Letter case is treated
// as the index treats it.
bool XqStorageBorderSortedEnumerator::Satisfies(const BmVariant& key) const {
  const int32_t c = BmVariant::Compare(key, border, index_->ignore_case);
  switch (op_) {
    case 2:
      return c < 0;
    case 3:
      return c <= 0;
    case 4:
      return c > 0;
    default:
      return c >= 0;
  }
}

// The walk starts at the first chunk in walk order that holds a key in
// range: chunks before the border's chunk may still hold some.
int XqStorageBorderSortedEnumerator::Start() {
  const bool greater = op_ >= 4;
  // True when the walk begins at the border and moves away from it: ascending under > or
  // descending under <. Otherwise it begins at an end of the index and moves towards the border.
  searched_ = ascending_ == greater;
  buffer_.clear();
  const int64_t last = ChunkCount() - 1;
  if (!searched_) {
    chunk_ = ascending_ ? 0 : last;
    start_chunk_ = chunk_;
    return 0;
  }
  uint64_t found = 0;
  if (int status = storage_->FindChunkForKey(*index_, border, &found)) return status;
  int64_t c = static_cast<int64_t>(found);
  // The bounds are compared without loading chunks. Take ascending chunks with high keys 5, 5, 8,
  // border 5, and a search that found chunk 1: under >= the walk steps back to chunk 0, under > it
  // moves on to chunk 2.
  auto high = [this](int64_t k) { return index_->chunks[static_cast<uint64_t>(k)]->high.values[0]; };
  auto low = [this](int64_t k) { return index_->chunks[static_cast<uint64_t>(k)]->low.values[0]; };
  // A chunk with no key in range (a border equal to its last key under >)
  // is not read at all.
  if (ascending_) {
    while (c > 0 && Satisfies(high(c - 1))) --c;
    while (c < last && !Satisfies(high(c))) ++c;
  } else {
    while (c < last && Satisfies(low(c + 1))) ++c;
    while (c > 0 && !Satisfies(low(c))) --c;
  }
  chunk_ = start_chunk_ = c;
  return 0;
}

int XqStorageBorderSortedEnumerator::FillFromChunk(bool* any) {
  *any = false;
  XdbIndexChunk* chunk = index_->chunks[static_cast<uint64_t>(chunk_)];
  // On a walk towards the border this is the first key it would meet. If that is out of range, so
  // is the rest of the chunk, which need not be read.
  if (!searched_ && !Satisfies(ascending_ ? chunk->low.values[0] : chunk->high.values[0])) {
    return 0;
  }
  if (int status = LoadChunk(chunk_)) return status;
  // The key nearest the border: in range, the whole chunk is.
  const bool near_high = ascending_ != searched_;
  // Under > 5 a chunk from 10 to 14 is taken whole after one comparison, while one from 3 to 9 has
  // each key tested.
  const bool whole = Satisfies(near_high ? chunk->high.values[0] : chunk->low.values[0]);
  for (const XdbIndexEntry& entry : chunk->entries) {
    if (!whole && !Satisfies(entry.value)) continue;
    // The buffer is filled in walk order, so GetNext takes from the front in both directions. This
    // relies on it being empty before each fill.
    if (ascending_) {
      buffer_.push_back(entry.ref);
    } else {
      buffer_.push_front(entry.ref);
    }
    *any = true;
  }
  return 0;
}

int XqStorageBorderSortedEnumerator::GetNext(uint64_t position, BmVariant* out, uint64_t* next) {
  std::lock_guard<std::recursive_mutex> hold(storage_->CatalogLock());
  bool fill = false;
  if (position == 0) {
    if (ChunkCount() == 0) return 4;
    if (int status = Start()) return status;
    fill = true;
  } else if (chunk_ < 0) {
    return 3;
  }
  for (;;) {
    if (fill) {
      bool any = false;
      if (int status = FillFromChunk(&any)) return status;
      // A later chunk without a key in range means that the border has been passed. Only on a walk
      // starting at the border may the first chunk be empty-handed and the walk still go on.
      if (!any && chunk_ != start_chunk_) return 4;
      if (!any && !searched_) return 4;
      fill = false;
    }
    while (!buffer_.empty()) {
      const IndexEntry entry = buffer_.front();
      buffer_.pop_front();
      XmElem* record = nullptr;
      if (int status = FindEntryRecord(storage_, entry, &record)) return status;
      if (record == nullptr) continue;
      // FindEntryRecord only lends the record, so the caller's reference is added here, still
      // under the lock.
      record->AddRef();
      out->SetObject(record);
      *next = position + 1;
      return 0;
    }
    if (!StepChunk()) return 4;
    fill = true;
  }
}
