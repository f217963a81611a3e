// Large fields of an object type stored in its catalog file: each is a
// chain whose id is the field's id. Storing one is logged (its bytes with
// the old and new ids); deleting one is not (the document that dropped it
// is).
#include "base/bm_block.h"
#include "base/t_file.h"
#include "xdb/xdb_storage.h"

int XdbStorage::LoadLargeField(const BmUrl& /*doc_url*/, uint64_t id, const BmStr& /*content_type*/,
                               uint64_t /*size*/, BmBlock* out) {
  std::lock_guard<std::recursive_mutex> hold(catalog_lock_);
  BmBlock bytes;
  if (int status = ReadChain(id, &bytes)) return status;
  uint64_t written = 0;
  return out->Write(bytes.data, bytes.size, &written);
}

int XdbStorage::PutLargeField(const BmUrl& doc_url, const BmStr& /*path*/, uint64_t id,
                              TFile* stream, const BmStr& /*content_type*/, uint64_t* new_id) {
  BmBlock bytes;
  if (int status = stream->ReadAllTo(&bytes)) return status;
  std::lock_guard<std::recursive_mutex> hold(catalog_lock_);
  // The old chain's blocks are reused where they suffice, so a field
  // rewritten at the same size keeps its id.
  bool moved = false;
  if (int status = WriteChain(id, bytes, &moved, new_id)) return status;
  if (!active) return 0;
  if (int status = LogTransactionBegin()) return status;
  if (int status = LogPutLargeField(doc_url, id, *new_id, bytes)) {
    (void)LogTransactionRollback();  // the failure is the answer
    return status;
  }
  return LogTransactionCommit();
}

int XdbStorage::DeleteLargeField(const BmUrl& /*doc_url*/, uint64_t id) {
  if (id == 0) return 0;
  std::lock_guard<std::recursive_mutex> hold(catalog_lock_);
  bool moved = false;
  uint64_t none = 0;
  return WriteChain(id, BmBlock(), &moved, &none);
}
