// Record references of block-file catalogs: an IndexEntry names a record by
// its id and the data block holding its row (0: no block recorded). Index
// lookups, id sets of the query planner and storage enumerators pass them
// in an IndexEntryArray; its sorts live with the block-file database.
#pragma once

#include <cstdint>

#include "storage/wide_array.h"

struct IndexEntry {
  uint64_t id = 0;
  uint64_t block = 0;
};

// The order an array is kept in, which FindId may use.
enum IndexEntryOrder : uint32_t {
  kIndexEntriesUnordered = 0,
  kIndexEntriesById = 1,
  kIndexEntriesByBlock = 2,
};

class IndexEntryArray : public WideArray<IndexEntry> {
 public:
  // Frees this array's storage and takes other's; other is left empty.
  void TakeFrom(IndexEntryArray* other);
  // The entry of id, or null. Halves in order kIndexEntriesById; any other
  // order scans from the front.
  [[nodiscard]] const IndexEntry* FindId(uint32_t order, uint64_t id) const;
};
