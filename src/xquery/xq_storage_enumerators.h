// The record list a catalog query hands out for a block-file catalog when
// it has picked the records itself: a list of record references, each read
// from its data block at the moment it is enumerated.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "storage/index_entry.h"
#include "xdb/xdb_total_enumerator.h"

struct XdbIndexDef;
class XdbStorage;
class XmElem;

// Every record of a block-file catalog in data-block order, as
// XdbTotalEnumerator walks them (the catalog's lock held only while one
// block is loaded), except that a data block that cannot be read fails the
// walk naming the catalog and the block, where that walk would end as if
// the records were exhausted.
class XqStorageBlocksEnumerator : public XdbEnumeratorBase {
 public:
  // The storage is borrowed: it outlives every query result.
  explicit XqStorageBlocksEnumerator(XdbStorage* storage) : storage_(storage) {}

  BmStr GetClassName() const override;
  bool IsArray() override { return true; }
  [[nodiscard]] int GetSize(uint64_t* count) override;
  [[nodiscard]] int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override;
  [[nodiscard]] int NextRecord(uint64_t position, BmVariant* out, uint64_t* next,
                               IndexEntry* ref) override;

 protected:
  ~XqStorageBlocksEnumerator() override { ReleasePending(); }

 private:
  void ReleasePending();
  [[nodiscard]] int LoadNextBlock();

  XdbStorage* storage_;
  std::vector<XmElem*> pending_;  // one reference each, front first
  size_t taken_ = 0;              // pending records already handed out
  uint64_t block_ = 0;
  uint64_t cursor_ = 0;  // position in the catalog's data-block list
};

// Raises that data block k of storage cannot be read (status as read).
// The read's own error, when it raised one, becomes the inner error.
[[nodiscard]] int RaiseUnreadableDataBlock(XdbStorage* storage, uint64_t k, int status);
// The same for index block k (0: a block of the index not known here).
[[nodiscard]] int RaiseUnreadableIndexBlock(XdbStorage* storage, uint64_t k, int status);

class XqStorageSidsEnumerator : public XdbEnumeratorBase {
 public:
  // The storage is borrowed: it outlives every query result.
  explicit XqStorageSidsEnumerator(XdbStorage* storage) : storage_(storage) {}

  IndexEntryArray entries;
  TArray<uint64_t> fields;  // name atoms; empty: whole records

  XdbStorage* storage() const { return storage_; }

  BmStr GetClassName() const override;
  bool IsArray() override { return true; }
  bool HasDirectAccess() override { return true; }
  [[nodiscard]] int GetSize(uint64_t* count) override;
  [[nodiscard]] int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override;
  // Entry position of the list; 4 past its end, 3 when a listed record is
  // not in its data block any more; a data block that cannot be read fails
  // naming it, other read failures as they come.
  [[nodiscard]] int NextRecord(uint64_t position, BmVariant* out, uint64_t* next,
                               IndexEntry* ref) override;

 private:
  XdbStorage* storage_;
};

// What the two index walks share: one index read chunk by chunk in either
// direction, one chunk's pending entries buffered; "Terminate" succeeds
// and changes nothing.
class XqIndexWalk : public BmObject {
 public:
  bool IsArray() override { return true; }
  [[nodiscard]] int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) override;

 protected:
  // The storage and its index are borrowed: both outlive every result.
  XqIndexWalk(XdbStorage* storage, XdbIndexDef* index, bool ascending)
      : storage_(storage), index_(index), ascending_(ascending) {}

  int64_t ChunkCount() const;
  // Loads chunk k of the index; a block that cannot be read fails naming
  // the catalog and the block.
  [[nodiscard]] int LoadChunk(int64_t k);
  // The chunk after the current one in walk order; false past the end.
  bool StepChunk();

  XdbStorage* storage_;
  XdbIndexDef* index_;
  bool ascending_;
  int64_t chunk_ = -1;  // -1 before the walk
  std::deque<IndexEntry> buffer_;
};

// The records of one index in key order (either direction), read one at a
// time as the walk reaches them; restricted, only those of an id set. An
// index entry whose record is gone from a readable block is reported to
// "critical-error" and passed over; a data block that cannot be read fails
// the walk. Position 0 starts over; other positions go on from where
// the walk is.
class XqStorageTotalSortedEnumerator : public XqIndexWalk {
 public:
  XqStorageTotalSortedEnumerator(XdbStorage* storage, XdbIndexDef* index, bool ascending)
      : XqIndexWalk(storage, index, ascending) {}

  TArray<uint64_t> fields;  // name atoms; empty: whole records
  bool restricted = false;
  IndexEntryArray idSet;  // sorted by id when restricted
  uint32_t idSetOrder = kIndexEntriesById;

  BmStr GetClassName() const override;
  // The id set's size when restricted, else the catalog's record count.
  [[nodiscard]] int GetSize(uint64_t* count) override;
  [[nodiscard]] int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override;
  // Passes over count records without reading them (those an id set
  // leaves out do not count).
  [[nodiscard]] int Skip(uint64_t position, uint64_t count, uint64_t* out) override;

 private:
  // The next entry of the walk that the id set lets through, under the
  // storage's lock; 4 past the index's end, 3 when position is not 0 and
  // the walk never started.
  [[nodiscard]] int NextEntry(uint64_t position, IndexEntry* entry);
  // The next chunk's entries into the buffer; 4 past the index's end.
  [[nodiscard]] int NextChunk();

  bool fresh_ = true;  // no chunk read since position 0
};

// The records of one index whose key stands in one relation (<, <=, >,
// >=) to a border key, in key order either way; only the chunks the range
// touches are read, and those wholly inside it are taken without
// comparing each key. Records are handed out whole, as stored; an entry
// whose record is gone from a readable block is passed over, a data block
// that cannot be read fails the walk. The count is not known before the
// walk: GetSize raises, GetOptSize gives the catalog's record count.
class XqStorageBorderSortedEnumerator : public XqIndexWalk {
 public:
  // op is a compare code: 2 <, 3 <=, 4 >, 5 >=.
  XqStorageBorderSortedEnumerator(XdbStorage* storage, XdbIndexDef* index, uint32_t op,
                                  bool ascending)
      : XqIndexWalk(storage, index, ascending), op_(op) {}

  BmVariant border;  // a literal: a text is copied in

  BmStr GetClassName() const override;
  [[nodiscard]] int GetOptSize(uint64_t* count) override;
  [[nodiscard]] int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override;

 private:
  bool Satisfies(const BmVariant& key) const;
  // The chunk the walk starts from.
  [[nodiscard]] int Start();
  // The current chunk's entries in range into the buffer, in walk order;
  // false when the chunk lies wholly outside the range.
  [[nodiscard]] int FillFromChunk(bool* any);

  uint32_t op_;
  bool searched_ = false;  // started from the border's chunk, not an end
  int64_t start_chunk_ = -1;
};
