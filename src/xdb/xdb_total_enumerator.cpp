/*
 * Walks the records of a catalog one data block at a time. NextRecord hands records out of a
 * pending list and, when that runs dry, has LoadNextBlock refill it under the catalog lock;
 * ReleasePending drops what was not handed out. Apart from 0, which restarts the walk, the
 * position does not select a record, so calls must come in sequence.
 */
#include "xdb/xdb_total_enumerator.h"

#include <mutex>

#include "base/name_atom_table.h"
#include "elements/elem_fields.h"
#include "elements/xm_elem.h"
#include "storage/record_id.h"
#include "xdb/xdb_row.h"
#include "xdb/xdb_storage.h"

int XdbEnumeratorBase::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                                  const JsSourcePos& position, BmVariant* result) {
  static const uint64_t terminate = MemberNameTable().InternText("Terminate");
  if (atom == terminate) return 0;
  return BmObject::CallMethod(atom, args, env, position, result);
}

BmStr XdbTotalEnumerator::GetClassName() const { return BmStr::FromText("XdbTotalEnumerator"); }

int XdbTotalEnumerator::GetSize(uint64_t* count) { return catalog_->GetSize(count); }

int XdbTotalEnumerator::GetNext(uint64_t position, BmVariant* out, uint64_t* next) {
  IndexEntry ref;
  return NextRecord(position, out, next, &ref);
}

int XdbTotalEnumerator::FindByKey(const BmVariant& key, uint64_t field, BmObject** out) {
  return catalog_->FindByKey(key, field, out);
}

void XdbTotalEnumerator::ReleasePending() {
  // Records before taken_ went to the caller or gave way to a field copy, so their references are
  // no longer held here.
  for (uint64_t i = taken_; i < pending_.count; ++i) pending_[i]->Release();
  pending_.Free();
  taken_ = 0;
}

int XdbTotalEnumerator::LoadNextBlock() {
  std::lock_guard<std::recursive_mutex> hold(catalog_->CatalogLock());
  if (cursor_ >= catalog_->data_blocks.count) return 4;
  uint64_t k = catalog_->data_blocks[cursor_];
  XdbDataBlock* block = nullptr;
  if (int status = catalog_->LoadDataBlock(k, &block)) return status;
  if (int status = pending_.SetCount(block->rows.count)) return status;
  for (uint64_t i = 0; i < block->rows.count; ++i) {
    pending_[i] = block->rows[i].record;
    pending_[i]->AddRef();
  }
  current_block_ = k;
  // Advanced last, so that after a failed load the next call tries the same block again.
  ++cursor_;
  return 0;
}

int XdbTotalEnumerator::NextRecord(uint64_t position, BmVariant* out, uint64_t* next,
                                   IndexEntry* ref) {
  if (position == 0) {
    ReleasePending();
    cursor_ = 0;
  }
  // A block without rows leaves the list empty, so loading repeats until a record or a status
  // turns up.
  while (taken_ == pending_.count) {
    ReleasePending();
    if (int status = LoadNextBlock()) return status;
  }
  XmElem* record = pending_[taken_];
  uint64_t id = 0;
  (void)GetRecordId(record, &id);  // a record without id is reported as 0
  XmElem* value = record;
  if (fields.count != 0) {
    // On failure taken_ stays put: the record keeps its reference and is offered again.
    if (int status = CreateFieldsCopy(record, fields, &value)) return status;
    record->Release();
  }
  ++taken_;  // the pending reference goes to the caller
  out->SetObject(value);
  *ref = IndexEntry{id, current_block_};
  *next = position + 1;
  return 0;
}

int XdbStorage::GetEnumerator(BmObject** out) {
  auto* enumerator = new (std::nothrow) XdbTotalEnumerator(this);
  if (enumerator == nullptr) return 5;
  *out = enumerator;
  return 0;
}
