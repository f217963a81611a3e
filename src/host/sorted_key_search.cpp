/*
 * Finds a key in a sorted sequence by reading as few elements as possible through a reader
 * function. Both searches compare the key with the last and first elements, which settles keys
 * outside the range, and then halve the interval between them. One accepts only an equal element,
 * the other also answers an insertion position. A failed read ends either search with its status.
 */
#include "host/sorted_key_search.h"

#include "base/name_atom_table.h"
#include "base/thread_error.h"

namespace {

// The search both functions share: narrows [low, high] to a candidate.
// *equal tells that the candidate's value equals key.
template <typename ReadFn>
int NarrowDown(uint64_t low, uint64_t high, const BmVariant& key, bool ignore_case, ReadFn read,
               uint64_t* low_out, uint64_t* high_out, bool* equal) {
  *equal = false;
  // The callers make sure that the key lies between the values at low and high, and each step
  // keeps it so. For 10, 20, 30, 40 and key 25 the interval goes from 0..3 to 1..3 to 1..2.
  while (low != high) {
    uint64_t mid = (low + high) / 2;
    // Neighbours give mid == low; without this stop the loop could go on forever with the same
    // interval.
    if (mid == low) break;
    BmVariant value;
    if (int status = read(mid, &value)) return status;
    int32_t order = BmVariant::Compare(value, key, ignore_case);
    if (order > 0) {
      high = mid;
    } else if (order < 0) {
      low = mid;
    } else {
      // Among duplicates this is the first one met, not necessarily the leftmost.
      low = high = mid;
      *equal = true;
      break;
    }
  }
  *low_out = low;
  *high_out = high;
  return 0;
}

}  // namespace

int FindSortedKeyPosByFunc(const void* array, uint64_t count, SortedElementReader reader,
                           void* context, const BmVariant& key, uint64_t* index) {
  if (count == 0) return 4;
  auto read = [&](uint64_t i, BmVariant* out) { return reader(array, i, context, out); };
  BmVariant last;
  if (int status = read(count - 1, &last)) return status;
  int32_t to_last = BmVariant::Compare(key, last, false);
  if (to_last > 0) return 4;
  BmVariant first;
  if (int status = read(0, &first)) return status;
  if (BmVariant::Compare(key, first, false) < 0) return 4;
  uint64_t candidate = count - 1;
  if (to_last != 0) {
    uint64_t low, high;
    bool equal;
    if (int status = NarrowDown(0, count - 1, key, false, read, &low, &high, &equal)) {
      return status;
    }
    // The key is below the last value, so an equal element not met while halving can only be at
    // low, as when the key equals the first value. The read below decides.
    candidate = low;
  }
  BmVariant value;
  if (int status = read(candidate, &value)) return status;
  if (BmVariant::Compare(value, key, false) != 0) return 4;
  *index = candidate;
  return 0;
}

int FindSortedKeyPos(BmObject* array, uint64_t count, uint64_t key_atom, const BmVariant& key,
                     int mode, uint64_t* position) {
  bool ignore_case = mode != 0;
  auto read = [&](uint64_t i, BmVariant* out) {
    BmVariant element;
    if (int status = array->GetElemByIndex(i, &element)) return status;
    BmObject* object = nullptr;
    if (int status = element.ToObject(&object)) return status;
    BmVariant member;
    int status = object->GetProperty(key_atom, &member);
    if (status == 15) return RaiseUnknownProperty(MemberNameTable().GetName(key_atom).Text());
    if (status != 0) return status;
    *out = member.GetPrimitive();
    ReleaseValueObject(member);  // GetProperty handed out a reference
    return 0;
  };
  if (count == 0) {
    *position = 0;
    return 0;
  }
  BmVariant last;
  if (int status = read(count - 1, &last)) return status;
  if (BmVariant::Compare(key, last, ignore_case) > 0) {
    *position = count;
    return 0;
  }
  BmVariant first;
  if (int status = read(0, &first)) return status;
  // Equality counts here too, so a key equal to the first value gets position 0 even when
  // duplicates follow.
  if (BmVariant::Compare(key, first, ignore_case) <= 0) {
    *position = 0;
    return 0;
  }
  uint64_t low, high;
  bool equal;
  if (int status = NarrowDown(0, count - 1, key, ignore_case, read, &low, &high, &equal)) {
    return status;
  }
  if (equal || low == high) {
    *position = low;
    return 0;
  }
  // Low and high are now neighbours. With 10, 20, 30, 40 and key 25, the value 20 at low is
  // smaller, so the position is 2. For key 40 the interval ends at 2..3, and high is the equal
  // element itself.
  BmVariant low_value;
  if (int status = read(low, &low_value)) return status;
  *position = BmVariant::Compare(low_value, key, ignore_case) < 0 ? high : low;
  return 0;
}
