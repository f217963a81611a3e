/*
 * Finds positions in ascending arrays by binary search and inserts or erases exactly there, which
 * keeps the order without a sort.
 */
#include "xdb/sorted_id_set.h"

namespace {

// The first position whose element is not below value.
uint64_t LowerBound(const TArray<uint64_t>& values, uint64_t value) {
  // Elements before lo are below value, those from hi on are not. Searching 7 in 3 7 7 9 moves hi
  // to 2, then to 1, then lo to 1: the first 7.
  uint64_t lo = 0;
  uint64_t hi = values.count;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (values[mid] < value) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace

int SortedIdSet::Insert(uint64_t value, bool* inserted) {
  *inserted = false;
  uint64_t position = LowerBound(values, value);
  // The position equals count when all elements are smaller, so the bound is tested before the
  // element is read.
  if (position < values.count && values[position] == value) return 0;
  if (int status = values.InsertAt(position, value)) return status;
  *inserted = true;
  return 0;
}

bool SortedIdSet::Contains(uint64_t value) const {
  uint64_t position = LowerBound(values, value);
  return position < values.count && values[position] == value;
}

int InsertSortedBlockNumber(TArray<uint64_t>* numbers, uint64_t value) {
  return numbers->InsertAt(LowerBound(*numbers, value), value);
}

bool RemoveSortedBlockNumber(TArray<uint64_t>* numbers, uint64_t value) {
  uint64_t position = LowerBound(*numbers, value);
  if (position == numbers->count || (*numbers)[position] != value) return false;
  numbers->Erase(position);
  return true;
}
