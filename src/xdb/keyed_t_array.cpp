/*
 * Sorts arrays of record references in place, by id or by block number, through one helper that
 * takes the comparator; dropping duplicates builds on the id sort.
 */
#include "xdb/keyed_t_array.h"

#include "host/runtime_helpers.h"

namespace {

// Compares instead of subtracting, as a 64-bit difference cut to int could change sign or become
// 0.
int CompareUInt64(uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

int CompareIds(const void* a, const void* b, void* /*user*/) {
  return CompareUInt64(static_cast<const IndexEntry*>(a)->id,
                       static_cast<const IndexEntry*>(b)->id);
}

int CompareBlocks(const void* a, const void* b, void* /*user*/) {
  return CompareUInt64(static_cast<const IndexEntry*>(a)->block,
                       static_cast<const IndexEntry*>(b)->block);
}

void SortRefs(IndexEntryArray* refs, int (*compare)(const void*, const void*, void*)) {
  if (refs->count > 1)
    SortWithContext(refs->data, refs->count, sizeof(IndexEntry), compare, nullptr);
}

}  // namespace

void KeyedTArray::Sort(IndexEntryArray* refs) { SortRefs(refs, &CompareIds); }

void KeyedTArray::SortByBlock(IndexEntryArray* refs) { SortRefs(refs, &CompareBlocks); }

void KeyedTArray::SortUnique(IndexEntryArray* refs) {
  // kept starts at 1, so an empty array would make count - kept wrap.
  if (refs->count == 0) return;
  Sort(refs);
  // Entries before kept are the distinct ones so far. Ids 3 3 5 5 8 end with kept = 3, and the
  // last two entries are erased.
  uint64_t kept = 1;
  for (uint64_t i = 1; i < refs->count; ++i) {
    if ((*refs)[i].id != (*refs)[kept - 1].id) (*refs)[kept++] = (*refs)[i];
  }
  refs->EraseRange(kept, refs->count - kept);
}
