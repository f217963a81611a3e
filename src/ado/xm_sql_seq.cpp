/*
 * Reads a recordset row by row and hands out a new record for each. The recordset's own cursor
 * decides which row comes next; the position passed in serves to detect a restart and to count.
 * GetNext learns the size when it meets the end, and GetSize runs the count statement only if that
 * has not happened yet.
 */
#include "ado/xm_sql_seq.h"

#include <new>

#include "ado/xm_sql_storage_provider.h"
#include "base/bm_variant.h"
#include "elements/elem_fields.h"
#include "elements/xm_elem.h"
#include "script/js_ole_object.h"

int XmSqlSeq::New(XmSqlStorageProvider* provider, XmFormElem* record_form, JsOleObject* recordset,
                  const BmStr& sql, const BmStr& count_sql, const TArray<uint64_t>& filter,
                  XmSqlSeq** out) {
  *out = nullptr;
  auto* seq = new (std::nothrow) XmSqlSeq();
  if (seq == nullptr) {
    recordset->Release();
    return 5;
  }
  seq->provider_ = provider;
  seq->recordForm_ = record_form;
  seq->recordset_ = recordset;
  seq->sql_ = sql;
  seq->countSql_ = count_sql;
  for (uint64_t atom : filter) {
    // From here on the sequence owns the recordset, so releasing the sequence frees both.
    if (int status = seq->filter_.Append(atom)) {
      seq->Release();
      return status;
    }
  }
  *out = seq;
  return 0;
}

XmSqlSeq::~XmSqlSeq() {
  if (recordset_ != nullptr) recordset_->Release();
  filter_.Free();
}

BmStr XmSqlSeq::GetClassName() const { return BmStr::FromText("XmSqlSeq"); }

// MoveFirst is skipped while nothing has been read. ADO answers it with an error on a recordset
// without rows, so an empty result can be enumerated repeatedly.
int XmSqlSeq::RewindFor(uint64_t position) {
  if (position != 0 || position_ == 0) return 0;
  if (int status = AdoRsMoveFirst(recordset_)) return status;
  position_ = 0;
  return 0;
}

int XmSqlSeq::GetNext(uint64_t position, BmVariant* out, uint64_t* next) {
  if (int status = RewindFor(position)) return status;
  bool eof = true;
  if (int status = AdoRsReadEof(recordset_, &eof)) return status;
  if (eof) {
    // After three rows, read at positions 0, 1 and 2, the end is met at position 3, which is the
    // size. A size already known is kept.
    if (!sizeKnown_) {
      size_ = position;
      sizeKnown_ = true;
    }
    return 4;
  }
  XmElem* record = nullptr;
  if (int status = CreateFieldsElem(recordForm_, filter_, &record)) return status;
  int status = AdoRsExtractRecord(recordset_, filter_, record);
  // The cursor moves on before the record is handed out; if that fails, the record is dropped and
  // the position stays.
  if (status == 0) status = AdoRsMoveNext(recordset_);
  if (status != 0) {
    record->Release();
    return status;
  }
  position_ = position + 1;
  *next = position + 1;
  out->SetObject(record);
  return 0;
}

int XmSqlSeq::Skip(uint64_t position, uint64_t count, uint64_t* out) {
  if (int status = RewindFor(position)) return status;
  if (int status = AdoRsMove(recordset_, static_cast<int64_t>(count))) return status;
  position_ = position + count;
  *out = position + count;
  return 0;
}

int XmSqlSeq::GetSize(uint64_t* count) {
  if (sizeKnown_) {
    *count = size_;
    return 0;
  }
  if (countSql_.IsEmpty()) return 3;
  JsOleObject* connection = nullptr;
  if (int status = provider_->OpenAdoConnection(&connection)) return status;
  JsOleObject* rows = nullptr;
  int status = XmSqlStorageProvider::OpenRecordset(connection, countSql_, &rows);
  if (status == 0) {
    BmVariant value;
    int64_t n = 0;
    status = AdoRsGetField(rows, BmStr(), &value);
    if (status == 0) status = value.ToInt64(&n);
    ReleaseValueObject(value);
    rows->Release();
    if (status == 0) {
      // Remembered for later calls, so the statement runs at most once successfully.
      size_ = n > 0 ? static_cast<uint64_t>(n) : 0;
      sizeKnown_ = true;
      *count = size_;
    }
  }
  connection->Release();
  return status;
}
