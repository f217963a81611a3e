#include "xquery/xq_storage_enumerators.h"

#include <mutex>

#include "base/runtime_hooks.h"
#include "elements/elem_fields.h"
#include "elements/xm_elem.h"
#include "storage/record_id.h"
#include "xdb/xdb_index_def.h"
#include "xdb/xdb_row.h"
#include "xdb/xdb_storage.h"

namespace {

// The record of entry under the storage's lock: from its data block, else
// looked up by id; null when it is in neither.
XmElem* FindEntryRecord(XdbStorage* storage, const IndexEntry& entry) {
  XdbDataBlock* block = nullptr;
  if (entry.block != 0 && storage->LoadDataBlock(entry.block, &block) == 0) {
    for (uint64_t i = 0; i < block->rows.count; ++i) {
      uint64_t id = 0;
      if (GetRecordId(block->rows.data[i].record, &id) && id == entry.id) {
        return block->rows.data[i].record;
      }
    }
  }
  XdbRow row{};
  IndexEntry ref;
  if (storage->FindByPrimaryKey(static_cast<int64_t>(entry.id), &row, &ref) != 0) return nullptr;
  return row.record;
}

}  // namespace

BmStr XqStorageSidsEnumerator::GetClassName() const {
  return BmStr::FromText("XqStorageSidsEnumerator");
}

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
  if (position >= entries.count) return 4;
  const IndexEntry entry = entries.data[position];
  XmElem* record = nullptr;
  if (entry.block != 0) {
    XdbDataBlock* block = nullptr;
    if (int status = storage_->LoadDataBlock(entry.block, &block)) return status;
    for (uint64_t i = 0; i < block->rows.count && record == nullptr; ++i) {
      uint64_t id = 0;
      if (GetRecordId(block->rows.data[i].record, &id) && id == entry.id) {
        record = block->rows.data[i].record;
      }
    }
    if (record == nullptr) return 3;
    *ref = entry;
  } else {
    XdbRow row{};
    if (int status = storage_->FindByPrimaryKey(static_cast<int64_t>(entry.id), &row, ref)) {
      return status;
    }
    record = row.record;
  }
  XmElem* value = nullptr;
  if (int status = CreateFieldsCopy(record, fields, &value)) return status;
  out->SetObject(value);
  *next = position + 1;
  return 0;
}

BmStr XqStorageTotalSortedEnumerator::GetClassName() const {
  return BmStr::FromText("XqStorageTotalSortedEnumerator");
}

int XqStorageTotalSortedEnumerator::GetSize(uint64_t* count) {
  if (restricted) {
    *count = idSet.count;
    return 0;
  }
  std::lock_guard<std::recursive_mutex> hold(storage_->CatalogLock());
  return storage_->GetSize(count);
}

int XqStorageTotalSortedEnumerator::NextChunk() {
  const int64_t chunks = static_cast<int64_t>(index_->chunks.count);
  if (chunks == 0) return 4;
  if (fresh_) {
    chunk_ = ascending_ ? 0 : chunks - 1;
    fresh_ = false;
  } else if (ascending_ ? chunk_ + 1 >= chunks : chunk_ <= 0) {
    return 4;
  } else {
    chunk_ += ascending_ ? 1 : -1;
  }
  if (int status = storage_->LoadIndexChunk(index_, static_cast<uint64_t>(chunk_))) return status;
  for (const XdbIndexEntry& entry : index_->chunks[static_cast<uint64_t>(chunk_)]->entries) {
    buffer_.push_back(entry.ref);
  }
  return 0;
}

int XqStorageTotalSortedEnumerator::GetNext(uint64_t position, BmVariant* out, uint64_t* next) {
  std::lock_guard<std::recursive_mutex> hold(storage_->CatalogLock());
  if (position == 0) {
    buffer_.clear();
    fresh_ = true;
    chunk_ = -1;
  } else if (chunk_ < 0) {
    return 3;
  }
  for (;;) {
    while (buffer_.empty()) {
      if (int status = NextChunk()) return status;
    }
    const IndexEntry entry = ascending_ ? buffer_.front() : buffer_.back();
    if (ascending_) {
      buffer_.pop_front();
    } else {
      buffer_.pop_back();
    }
    if (restricted && idSet.FindId(idSetOrder, entry.id) == nullptr) continue;
    XmElem* record = FindEntryRecord(storage_, entry);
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
