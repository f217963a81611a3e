// The sorts of record references (storage/index_entry.h).
//
// The sorts use the C library's quicksort (not stable) with the comparator
// in the calling thread's own slot (SortWithContext), so sorts on several
// threads, or a sort inside a comparison, do not disturb each other.
#pragma once

#include "storage/index_entry.h"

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
