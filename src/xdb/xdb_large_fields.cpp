// Large fields of an object type stored in its catalog file: each is a
// chain whose id is the field's id, its bytes followed by the owner record
// of the document it was stored under. Storing one is logged (its bytes
// with the old and new ids and the document); deleting or claiming one is
// not (the document that dropped it is; a lost claim is made again at the
// next load).
#include <cstring>

#include "base/bm_block.h"
#include "base/t_file.h"
#include "documents/large_field_binding.h"
#include "storage/object_doc_url.h"
#include "xdb/xdb_format.h"
#include "xdb/xdb_storage.h"

namespace {

// The object id that owns the fields stored under doc_url.
int FieldOwnerOf(const BmUrl& doc_url, uint64_t* owner) {
  if (!SchemeIs(doc_url, kObjectDocScheme)) return 3;
  int64_t id = 0;
  if (int status = GetObjectDocId(doc_url, &id)) return status;
  *owner = static_cast<uint64_t>(id);
  return 0;
}


// Under the catalog lock: 0 unless chain id records an owner other than
// owner (then raised). No readable chain: 0, the write answers for it.
int RefuseOtherOwner(XdbStorage* storage, uint64_t id, uint64_t owner) {
  bool recorded = false;
  uint64_t current = 0;
  if (storage->ReadFieldOwner(id, &recorded, &current) != 0) {
    ClearThreadError();
    return 0;
  }
  return recorded && current != owner ? RaiseForeignLargeField(id) : 0;
}

}  // namespace

int XdbStorage::ReadFieldOwner(uint64_t id, bool* recorded, uint64_t* owner) {
  *recorded = false;
  BmBlock head;
  if (int status = head.SetSize(block_size)) return status;
  uint64_t length = 0;
  uint64_t extent = 0;
  if (int status = ReadChainHead(id, head.data, &length, &extent)) return status;
  if (extent == length) return 0;
  // The record may lie in the first block, a continuation block or across
  // two: its bytes are taken one by one from the block that holds each.
  uint8_t record[kXdbOwnerRecordSize];
  BmBlock next;
  uint64_t next_block = 0;
  const uint64_t first_capacity = block_size - kXdbChainFirstHeader;
  const uint64_t next_capacity = block_size - kXdbChainNextHeader;
  for (uint64_t i = 0; i < kXdbOwnerRecordSize; ++i) {
    const uint64_t at = length + i;
    if (at < first_capacity) {
      record[i] = head.data[kXdbChainFirstHeader + at];
      continue;
    }
    const uint64_t k = XdbChainFirstBlock(id) + 1 + (at - first_capacity) / next_capacity;
    if (k != next_block) {
      if (next.size == 0 && next.SetSize(block_size) != 0) return 5;
      if (int status = ReadBlock(k, kXdbChainNext, next.data)) return status;
      if (GetBE64(next.data + 2) != id) return 13;
      next_block = k;
    }
    record[i] = next.data[kXdbChainNextHeader + (at - first_capacity) % next_capacity];
  }
  if (memcmp(record, kXdbOwnerMagic, sizeof(kXdbOwnerMagic)) != 0) return 0;
  *recorded = true;
  *owner = GetBE64(record + sizeof(kXdbOwnerMagic));
  return 0;
}

int XdbStorage::WriteFieldChain(uint64_t old_id, const BmBlock& value, uint64_t owner,
                                bool* moved, uint64_t* new_id) {
  // An empty field is no chain at all, as before owners were recorded.
  if (value.size == 0) return WriteChain(old_id, value, moved, new_id);
  BmBlock stream;
  if (int status = stream.SetSize(value.size + kXdbOwnerRecordSize)) return status;
  memcpy(stream.data, value.data, value.size);
  memcpy(stream.data + value.size, kXdbOwnerMagic, sizeof(kXdbOwnerMagic));
  PutBE64(stream.data + value.size + sizeof(kXdbOwnerMagic), owner);
  return WriteChainRun(old_id, stream, value.size, moved, new_id);
}

int XdbStorage::GetLargeFieldOwner(const BmUrl& doc_url, uint64_t id, LargeFieldOwner* out) {
  uint64_t asker = 0;
  const bool has_asker = FieldOwnerOf(doc_url, &asker) == 0;
  if (!has_asker) ClearThreadError();  // a URL of no object owns no field
  std::lock_guard<std::recursive_mutex> hold(catalog_lock_);
  bool recorded = false;
  uint64_t owner = 0;
  if (id == 0 || ReadFieldOwner(id, &recorded, &owner) != 0) {
    ClearThreadError();  // no chain of that id: no field
    *out = LargeFieldOwner::kMissing;
  } else if (!recorded) {
    *out = LargeFieldOwner::kUnrecorded;
  } else {
    *out = has_asker && owner == asker ? LargeFieldOwner::kThisDoc : LargeFieldOwner::kOtherDoc;
  }
  return 0;
}

int XdbStorage::ClaimLargeField(const BmUrl& doc_url, uint64_t id) {
  uint64_t owner = 0;
  if (int status = FieldOwnerOf(doc_url, &owner)) return status;
  std::lock_guard<std::recursive_mutex> hold(catalog_lock_);
  bool recorded = false;
  uint64_t current = 0;
  if (ReadFieldOwner(id, &recorded, &current) != 0) {
    ClearThreadError();
    return 0;  // no such field: nothing to claim
  }
  if (recorded) return 0;
  BmBlock value;
  if (int status = ReadChain(id, &value)) return status;
  // The document refers to the field by its id: a chain that would have to
  // move keeps no record and stays unclaimed.
  const uint64_t old_count = XdbChainBlockCount(value.size, block_size);
  const uint64_t count = XdbChainBlockCount(value.size + kXdbOwnerRecordSize, block_size);
  if (count > old_count &&
      !FreeRangeAt(XdbChainFirstBlock(id) + old_count, count - old_count)) {
    return 0;
  }
  bool moved = false;
  uint64_t same = 0;
  return WriteFieldChain(id, value, owner, &moved, &same);
}

int XdbStorage::LoadLargeField(const BmUrl& doc_url, uint64_t id, const BmStr& /*content_type*/,
                               uint64_t /*size*/, BmBlock* out) {
  uint64_t asker = 0;
  const bool has_asker = FieldOwnerOf(doc_url, &asker) == 0;
  if (!has_asker) ClearThreadError();  // a URL of no object owns no field
  std::lock_guard<std::recursive_mutex> hold(catalog_lock_);
  BmBlock bytes;
  uint64_t length = 0;
  if (int status = ReadChainStream(id, &bytes, &length)) return status;
  if (bytes.size == length + kXdbOwnerRecordSize &&
      memcmp(bytes.data + length, kXdbOwnerMagic, sizeof(kXdbOwnerMagic)) == 0 &&
      (!has_asker || GetBE64(bytes.data + length + sizeof(kXdbOwnerMagic)) != asker)) {
    return 4;  // another document's field reads as none through this one
  }
  uint64_t written = 0;
  return out->Write(bytes.data, length, &written);
}

int XdbStorage::PutLargeField(const BmUrl& doc_url, const BmStr& /*path*/, uint64_t id,
                              TFile* stream, const BmStr& /*content_type*/, uint64_t* new_id) {
  uint64_t owner = 0;
  if (int status = FieldOwnerOf(doc_url, &owner)) return status;
  BmBlock bytes;
  if (int status = stream->ReadAllTo(&bytes)) return status;
  std::lock_guard<std::recursive_mutex> hold(catalog_lock_);
  if (id != 0) {
    if (int status = RefuseOtherOwner(this, id, owner)) return status;
  }
  // The old chain's blocks are reused where they suffice, so a field
  // rewritten at the same size keeps its id.
  bool moved = false;
  if (int status = WriteFieldChain(id, bytes, owner, &moved, new_id)) return status;
  if (!active) return 0;
  if (int status = LogTransactionBegin()) return status;
  if (int status = LogPutLargeField(doc_url, id, *new_id, bytes)) {
    (void)LogTransactionRollback();  // the failure is the answer
    return status;
  }
  return LogTransactionCommit();
}

int XdbStorage::DeleteLargeField(const BmUrl& doc_url, uint64_t id) {
  if (id == 0) return 0;
  uint64_t owner = 0;
  if (int status = FieldOwnerOf(doc_url, &owner)) return status;
  std::lock_guard<std::recursive_mutex> hold(catalog_lock_);
  if (int status = RefuseOtherOwner(this, id, owner)) return status;
  bool moved = false;
  uint64_t none = 0;
  return WriteChain(id, BmBlock(), &moved, &none);
}
