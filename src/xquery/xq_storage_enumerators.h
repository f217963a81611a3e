// The record list a catalog query hands out for a block-file catalog when
// it has picked the records itself: a list of record references, each read
// from its data block at the moment it is enumerated.
#pragma once

#include <cstdint>

#include "storage/index_entry.h"
#include "xdb/xdb_total_enumerator.h"

class XdbStorage;

class XqStorageSidsEnumerator : public XdbEnumeratorBase {
 public:
  // The storage is borrowed: it outlives every query result.
  explicit XqStorageSidsEnumerator(XdbStorage* storage) : storage_(storage) {}

  IndexEntryArray entries;
  TArray<uint64_t> fields;  // name atoms; empty: whole records

  BmStr GetClassName() const override;
  bool IsArray() override { return true; }
  bool HasDirectAccess() override { return true; }
  [[nodiscard]] int GetSize(uint64_t* count) override;
  [[nodiscard]] int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override;
  // Entry position of the list; 4 past its end, 3 when a listed record is
  // not in its data block any more; read failures as they come.
  [[nodiscard]] int NextRecord(uint64_t position, BmVariant* out, uint64_t* next,
                               IndexEntry* ref) override;

 private:
  XdbStorage* storage_;
};
