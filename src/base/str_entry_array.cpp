/*
 * Resizes and frees the two exact-fit arrays through one pair of templates. Destructors run before
 * the block shrinks and constructors after it grows, so the entries below count are always live
 * objects.
 */
#include "base/str_entry_array.h"

#include <new>

#include "base/bm_alloc.h"

namespace {

// Entries hold only owning pointers, so a block of them moves as bytes.
template <typename Entry>
int ResizeExact(Entry** data, uint64_t* count, uint64_t n) {
  uint64_t old = *count;
  if (n == old) return 0;
  for (uint64_t i = n; i < old; ++i) (*data)[i].~Entry();
  void* block = *data;
  if (int status = ReallocBuffer(&block, n * sizeof(Entry))) {
    // Going from 5 entries to 3, a failed reallocation still leaves count at 3; keeping 5 would
    // destroy two entries twice.
    if (n < old) *count = n;  // the dropped entries are gone already
    return status;
  }
  *data = static_cast<Entry*>(block);
  for (uint64_t i = old; i < n; ++i) new (*data + i) Entry();
  *count = n;
  return 0;
}

template <typename Entry>
void FreeExact(Entry** data, uint64_t* count) {
  // For buckets, each destructor frees that bucket's own names and block.
  for (uint64_t i = 0; i < *count; ++i) (*data)[i].~Entry();
  BmFreeBuffer(*data);
  *data = nullptr;
  *count = 0;
}

}  // namespace

int StrEntryArray::Resize(uint64_t n) { return ResizeExact(&data, &count, n); }
void StrEntryArray::Free() { FreeExact(&data, &count); }
int BucketArray::Resize(uint64_t n) { return ResizeExact(&data, &count, n); }
void BucketArray::Free() { FreeExact(&data, &count); }
