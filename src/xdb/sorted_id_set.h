// Ascending arrays of 64-bit numbers: the set of blocks preserved in one
// block-journal cycle, and the list of cached data blocks.
//
// Both grow as TArray does (steps of 16). No lock: they belong to one
// catalog and are used under its lock.
#pragma once

#include <cstdint>

#include "base/t_array.h"

class SortedIdSet {
 public:
  TArray<uint64_t> values;  // ascending, no repeats

  // Inserts value at its place. *inserted is false when the value was
  // present already (the set unchanged). 5 when the array cannot grow: the
  // value is then not in the set, and the caller must not act as if it were.
  [[nodiscard]] int Insert(uint64_t value, bool* inserted);
  bool Contains(uint64_t value) const;
  void Clear() { values.Free(); }
};

// Inserts value into an ascending array that may hold repeats; a value
// equal to an element met by the search goes before that element. 0 or 5
// (the array unchanged).
[[nodiscard]] int InsertSortedBlockNumber(TArray<uint64_t>* numbers, uint64_t value);
// Removes one element equal to value from an ascending array; false when
// there is none.
bool RemoveSortedBlockNumber(TArray<uint64_t>* numbers, uint64_t value);
