// Record references and their sorts.
//
// An XdbRecordRef names a record by its id and the data block holding its
// row; it is the payload of every index entry. The index lookups fill an
// IndexEntryArray and the query planner reorders it with the sorts below.
// The sorts use the C library's quicksort (not stable) with the comparator
// in the calling thread's own slot (SortWithContext), so sorts on several
// threads, or a sort inside a comparison, do not disturb each other.
#pragma once

#include <cstdint>

#include "xdb/xdb_array.h"

struct XdbRecordRef {
  uint64_t id = 0;
  uint64_t block = 0;
};

using IndexEntryArray = XdbArray<XdbRecordRef>;

class KeyedTArray {
 public:
  // By record id, ascending.
  static void Sort(IndexEntryArray* refs);
  // By record id, then every reference whose id equals the one kept before
  // it is dropped; which of equal ids stays is not defined.
  static void SortUnique(IndexEntryArray* refs);
  // By data block number, ascending.
  static void SortByBlock(IndexEntryArray* refs);
};
