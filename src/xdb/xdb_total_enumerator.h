// The enumerators of a block-file catalog's records.
//
// XdbEnumeratorBase adds NextRecord, which hands out each record with its
// reference (id, data block); "Terminate" succeeds and changes nothing.
// XdbTotalEnumerator walks every record in data-block order: the catalog
// lock is held only while one data block is loaded and its records are
// collected (each with a reference of the enumerator's own), so records are
// handed out without it. Not a snapshot: rows stored, moved or removed in
// between may show twice or not at all. One thread at a time.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/t_array.h"
#include "xdb/keyed_t_array.h"

class XdbStorage;
class XmElem;

class XdbEnumeratorBase : public BmObject {
 public:
  // 0 with the next record, 4 when the records are exhausted; position 0
  // starts over. The value holds a reference for the caller.
  [[nodiscard]] virtual int NextRecord(uint64_t position, BmVariant* out, uint64_t* next,
                                       IndexEntry* ref) = 0;
  [[nodiscard]] int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) override;
};

class XdbTotalEnumerator : public XdbEnumeratorBase {
 public:
  // The catalog is borrowed: it outlives the walk.
  explicit XdbTotalEnumerator(XdbStorage* catalog) : catalog_(catalog) {}

  TArray<uint64_t> fields;  // name atoms; empty: whole records

  BmStr GetClassName() const override;
  bool IsArray() override { return true; }
  [[nodiscard]] int GetSize(uint64_t* count) override;
  [[nodiscard]] int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override;
  [[nodiscard]] int FindByKey(const BmVariant& key, uint64_t field, BmObject** out) override;
  [[nodiscard]] int NextRecord(uint64_t position, BmVariant* out, uint64_t* next,
                               IndexEntry* ref) override;
  // Releases every pending record.
  void ReleasePending();

 protected:
  ~XdbTotalEnumerator() override { ReleasePending(); }

 private:
  [[nodiscard]] int LoadNextBlock();

  XdbStorage* catalog_;
  TArray<XmElem*> pending_;  // one reference each, front first
  uint64_t taken_ = 0;       // pending records already handed out
  uint64_t current_block_ = 0;
  uint64_t cursor_ = 0;  // position in the catalog's data-block list
};
