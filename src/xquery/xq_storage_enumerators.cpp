#include "xquery/xq_storage_enumerators.h"

#include <mutex>

#include "elements/elem_fields.h"
#include "elements/xm_elem.h"
#include "storage/record_id.h"
#include "xdb/xdb_row.h"
#include "xdb/xdb_storage.h"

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
