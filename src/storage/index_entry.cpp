/*
 * Moves the storage of a reference array from one owner to another and looks up a record by its
 * id.
 */
#include "storage/index_entry.h"

void IndexEntryArray::TakeFrom(IndexEntryArray* other) {
  if (other == this) return;
  Free();
  data = other->data;
  count = other->count;
  other->data = nullptr;
  other->count = 0;
}

const IndexEntry* IndexEntryArray::FindId(uint32_t order, uint64_t id) const {
  if (order == kIndexEntriesById) {
    uint64_t low = 0;
    uint64_t high = count;
    while (low < high) {
      uint64_t middle = low + (high - low) / 2;
      if (data[middle].id < id) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    // low is now the first entry whose id is not below the wanted one, or count if there is none.
    return low < count && data[low].id == id ? &data[low] : nullptr;
  }
  for (uint64_t i = 0; i < count; ++i) {
    if (data[i].id == id) return &data[i];
  }
  return nullptr;
}
