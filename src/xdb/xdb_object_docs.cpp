// Object documents kept in their type's catalog file: each document is one
// record of the catalog, its catalog fields in the record and its DOC-ONLY
// fields beside the record's row, inline as the row's kept bytes or, when
// they would crowd the data block, in a chain of their own. An EXT-DATA
// value stored as a large field is in the row as its chain's id and size
// (the document's save wrote the chain); rows written with the value
// inline still load, and the next save of their document moves it out.
#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "documents/xm_doc.h"
#include "elements/elem_factory.h"
#include "elements/elem_keys.h"
#include "elements/elem_tree_ops.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "storage/large_field_refs.h"
#include "storage/object_doc_url.h"
#include "storage/provider_shared_ops.h"
#include "storage/xm_db.h"
#include "xdb/xdb_row.h"
#include "xdb/xdb_storage.h"
#include "xdb/xdb_value.h"

namespace {

// Decodes a field list (kept bytes or an auxiliary chain) into top.
int ReadAuxFields(XdbStorage* storage, const uint8_t* bytes, uint64_t length, XmElem* top) {
  if (length == 0) return 0;
  XdbByteReader in(bytes, length);
  return storage->ReadRowFields(&in, top, nullptr, nullptr);
}

uint64_t IdAtom() {
  static const uint64_t atom = MemberNameTable().InternText("id");
  return atom;
}

}  // namespace

bool XdbAuxIsChained(uint64_t aux_size, uint64_t row_size, uint64_t block_size) {
  if (aux_size == 0) return false;
  if (aux_size > block_size - 8) return true;
  return row_size <= block_size - 8 && row_size + aux_size > block_size - 24;
}

int XdbStorage::BuildAuxData(XmElem* top, BmBlock* out) {
  bool any = false;
  for (XmElem* child : top->Children) {
    const XmFormElem* field = child->FormElem;
    if (!field->docOnly || field->temp || !EvalExistReq(top, field)) continue;
    bool written = false;
    if (int status = WriteRowField(out, child, &written)) return status;
    any = any || written;
  }
  if (!any) return 0;
  uint64_t written = 0;
  const uint8_t end = 0;
  return out->Write(&end, 1, &written);
}

int XdbStorage::LoadDoc(XmDoc* doc, const DocLoadOptions& /*options*/) {
  int64_t id = 0;
  if (int status = GetObjectDocId(doc->Url, &id)) return status;
  const ObjectTypeEntry* type = nullptr;
  if (database != nullptr && form != nullptr) type = database->FindObjectType(form->objectName);
  if (type == nullptr) type = static_cast<const ObjectTypeEntry*>(object_type);
  if (type == nullptr || type->form == nullptr) return 3;
  if (int status = doc->BindForm(type->form, 1)) return status;
  XmElem* top = doc->TopElem();
  if (top == nullptr) return 3;
  std::lock_guard<std::recursive_mutex> hold(catalog_lock_);
  XdbRow row{};
  if (int status = FindByPrimaryKey(id, &row, nullptr)) return status;
  if (int status = AssignKeepingLargeFieldRefs(top, row.record)) return status;
  if (int status = ReadAuxFields(this, row.kept, row.kept_length, top)) return status;
  if (row.aux_chain_id == 0) return 0;
  BmBlock chained;
  if (int status = ReadChain(row.aux_chain_id, &chained)) return status;
  return ReadAuxFields(this, chained.data, chained.size, top);
}

int XdbStorage::PutDoc(XmDoc* doc) {
  int64_t id = 0;
  if (int status = GetObjectDocId(doc->Url, &id)) return status;
  XmElem* top = doc->TopElem();
  if (top == nullptr || recordElem == nullptr) return 3;
  XmElem* record = Instantiate(recordElem, nullptr, 1);
  if (record == nullptr) return 5;
  int status = AssignKeepingLargeFieldRefs(record, top);
  BmBlock aux;
  if (status == 0) status = BuildAuxData(top, &aux);
  const bool hier = form != nullptr && form->hier;
  if (status == 0) {
    std::lock_guard<std::recursive_mutex> hold(catalog_lock_);
    status = StoreDocRecord(doc, record, id, aux);
  }
  record->Release();  // a stored row holds a reference of its own
  if (status != 0) return status;
  return hier && !replaying ? UpdateParentHasChildren(doc, false) : 0;
}

int XdbStorage::StoreDocRecord(XmDoc* doc, XmElem* record, int64_t id, const BmBlock& aux) {
  uint64_t row_size = 0;
  if (int status = GetRowSize(record, nullptr, &row_size)) return status;
  const bool chained = XdbAuxIsChained(aux.size, row_size, block_size);
  XdbRow stored{};
  IndexEntry ref;
  // A document opened as new may carry an id that is stored already: it
  // is looked up like any other, or the id would get a second record.
  const int found = FindByPrimaryKey(id, &stored, &ref);
  if (found != 0 && found != 4) return found;
  const bool update = found == 0;
  if (!update) {
    if (int status = CheckRecordLimit()) return status;
  }
  if (active) {
    if (int status = LogTransactionBegin()) return status;
  }
  int status = active ? LogProcessDoc(doc) : 0;
  if (status == 0 && form != nullptr && form->hier) {
    trimming_guard = 1;
    status = UpdateHasChildrenFlag(record, id);
    trimming_guard = 0;
  }
  IndexEntry placed;
  if (status == 0) {
    status = update ? UpdateRecordRow(ref, record, &aux, chained, &placed)
                    : InsertRecordRow(record, &aux, chained, &placed);
  }
  if (status != 0) {
    if (active) (void)LogTransactionRollback();  // the failure is the answer
    return status;
  }
  return active ? LogTransactionCommit() : 0;
}

int XdbStorage::DeleteDoc(const BmUrl& url, XmDoc* /*doc*/, uint8_t /*strict*/) {
  int64_t id = 0;
  if (int status = GetObjectDocId(url, &id)) return status;
  BmVariant key;
  key.SetInteger(id);
  return DeleteRecordsByKey(key, IdAtom());
}
