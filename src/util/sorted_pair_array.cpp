/*
 * Keeps pairs ordered by the owner's comparison in one contiguous buffer, so lookups halve the
 * range while inserts and removals shift the tail. Insert() and RemoveAt() change the count
 * through Resize(), which touches the allocation only when the rounded capacity changes. Equal
 * keys lie side by side, and Remove() relies on that.
 */
#include "util/sorted_pair_array.h"

#include <cstring>

#include "base/bm_alloc.h"
#include "base/t_array.h"

int SortedPairArray::Resize(uint64_t n) {
  uint64_t capacity = ArrayCapacity(n);
  if (capacity != ArrayCapacity(count)) {
    if (capacity == 0) {
      BmFreeBuffer(pairs);
      pairs = nullptr;
    } else if (int status = ReallocBuffer(&pairs, capacity * sizeof(Pair))) {
      return status;
    }
  }
  count = n;
  return 0;
}

int SortedPairArray::Insert(Key key, Value value) {
  uint64_t position = 0;
  if (count != 0) {
    // Keys arriving in ascending order are appended without a search.
    if (Compare(key, pairs[count - 1].key) >= 0) {
      position = count;
    } else {
      uint64_t lo = 0;
      uint64_t hi = count - 1;
      bool met_equal = false;
      while (lo != hi) {
        uint64_t mid = (lo + hi) / 2;
        // With hi at lo + 1 the midpoint is lo again, and going on would loop forever.
        if (mid == lo) break;
        int c = Compare(pairs[mid].key, key);
        if (c == 0) {
          position = mid;
          met_equal = true;
          break;
        }
        (c > 0 ? hi : lo) = mid;
      }
      // With keys 10, 20, 30, 40 and new key 25, the search stops at lo 1; 20 is smaller, so the
      // position is 2.
      if (!met_equal) position = lo + (Compare(pairs[lo].key, key) < 0 ? 1 : 0);
    }
  }
  uint64_t old = count;
  // Growing comes before the shift, so a failure leaves the pairs untouched; old is needed because
  // Resize() changes count.
  if (int status = Resize(old + 1)) return status;
  memmove(pairs + position + 1, pairs + position, (old - position) * sizeof(Pair));
  pairs[position] = {key, value};
  return 0;
}

int SortedPairArray::Find(Key key, Value* value, uint64_t* index) const {
  if (count == 0) return 4;
  uint64_t candidate = count - 1;
  int last = Compare(key, pairs[count - 1].key);
  if (last > 0) return 4;
  if (last != 0) {
    if (Compare(key, pairs[0].key) < 0) return 4;
    uint64_t lo = 0;
    uint64_t hi = count - 1;
    candidate = lo;
    while (lo != hi) {
      uint64_t mid = (lo + hi) / 2;
      if (mid == lo) {
        candidate = lo;
        break;
      }
      int c = Compare(pairs[mid].key, key);
      if (c == 0) {
        candidate = mid;
        break;
      }
      (c > 0 ? hi : lo) = mid;
      candidate = lo;
    }
    if (Compare(pairs[candidate].key, key) != 0) return 4;
  }
  if (value != nullptr) *value = pairs[candidate].value;
  if (index != nullptr) *index = candidate;
  return 0;
}

int SortedPairArray::Remove(Key key, Value value) {
  uint64_t found = 0;
  if (int status = Find(key, nullptr, &found)) return status;
  // Find() may land anywhere among equal keys, so the search goes down from there and then up.
  // Testing i before decrementing it lets index 0 be visited without wrapping.
  for (uint64_t i = found + 1; i-- > 0 && Compare(pairs[i].key, key) == 0;) {
    if (pairs[i].value == value) {
      RemoveAt(i);
      return 0;
    }
  }
  for (uint64_t i = found + 1; i < count && Compare(pairs[i].key, key) == 0; ++i) {
    if (pairs[i].value == value) {
      RemoveAt(i);
      return 0;
    }
  }
  return 4;
}

void SortedPairArray::RemoveAt(uint64_t position) {
  memmove(pairs + position, pairs + position + 1, (count - position - 1) * sizeof(Pair));
  // Storage that cannot shrink is kept; the count shrinks regardless.
  if (Resize(count - 1) != 0) --count;
}
