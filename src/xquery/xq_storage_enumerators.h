// The record list a catalog query hands out for a block-file catalog when
// it has picked the records itself: a list of record references, each read
// from its data block at the moment it is enumerated.
#pragma once

#include <cstdint>
#include <deque>

#include "storage/index_entry.h"
#include "xdb/xdb_total_enumerator.h"

struct XdbIndexDef;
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

// The records of one index in key order (either direction), read one at a
// time as the walk reaches them; restricted, only those of an id set. An
// index entry whose record is gone is reported to "critical-error" and
// passed over. Position 0 starts over; other positions go on from where
// the walk is.
class XqStorageTotalSortedEnumerator : public BmObject {
 public:
  // The storage and its index are borrowed: both outlive every result.
  XqStorageTotalSortedEnumerator(XdbStorage* storage, XdbIndexDef* index, bool ascending)
      : storage_(storage), index_(index), ascending_(ascending) {}

  TArray<uint64_t> fields;  // name atoms; empty: whole records
  bool restricted = false;
  IndexEntryArray idSet;  // sorted by id when restricted
  uint32_t idSetOrder = kIndexEntriesById;

  BmStr GetClassName() const override;
  bool IsArray() override { return true; }
  // The id set's size when restricted, else the catalog's record count.
  [[nodiscard]] int GetSize(uint64_t* count) override;
  [[nodiscard]] int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override;

 private:
  // The next chunk's entries into the buffer; 4 past the index's end.
  [[nodiscard]] int NextChunk();

  XdbStorage* storage_;
  XdbIndexDef* index_;
  bool ascending_;
  bool fresh_ = true;       // no chunk read since position 0
  int64_t chunk_ = -1;      // -1 before the walk
  std::deque<IndexEntry> buffer_;
};
