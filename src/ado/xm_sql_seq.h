// XmSqlSeq: the rows of an open recordset as a script-visible sequence of
// new record elements, one per GetNext, for catalog queries over an ADO
// database.
//
// All enumerations of one sequence share its recordset and its position
// (GetEnumerator is the sequence itself); one that starts again at
// position 0 rewinds with MoveFirst. The recordset, and with it the
// connection it was opened on, stays open until the sequence goes. One
// thread iterates a sequence at a time; it has no lock.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "base/t_array.h"

class JsOleObject;
class XmFormElem;
class XmSqlStorageProvider;

class XmSqlSeq : public BmObject {
 public:
  // A sequence with one reference that takes over the caller's reference
  // of recordset (released at once when memory runs out, *out null). The
  // record form and the provider outlive the sequence (they live as long
  // as their database); count_sql may be empty; filter is copied.
  [[nodiscard]] static int New(XmSqlStorageProvider* provider, XmFormElem* record_form,
                               JsOleObject* recordset, const BmStr& sql, const BmStr& count_sql,
                               const TArray<uint64_t>& filter, XmSqlSeq** out);

  BmStr GetClassName() const override;
  bool IsArray() override { return true; }
  // The rows counted by a pass that met the end, else the count
  // statement's first column on a connection of its own; 3 without one.
  [[nodiscard]] int GetSize(uint64_t* count) override;
  // A new record of the current row (the filter's fields only), and the
  // recordset moves on; position only counts rows. 4 at the end.
  [[nodiscard]] int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override;
  // Moves count rows from the current one.
  [[nodiscard]] int Skip(uint64_t position, uint64_t count, uint64_t* out) override;

  const BmStr& Sql() const { return sql_; }

 protected:
  ~XmSqlSeq() override;

 private:
  XmSqlSeq() = default;
  // An enumeration that starts again rewinds the recordset.
  [[nodiscard]] int RewindFor(uint64_t position);

  XmSqlStorageProvider* provider_ = nullptr;  // not owned
  XmFormElem* recordForm_ = nullptr;          // not owned
  JsOleObject* recordset_ = nullptr;          // owned
  BmStr sql_;
  BmStr countSql_;
  TArray<uint64_t> filter_;
  bool sizeKnown_ = false;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
};
