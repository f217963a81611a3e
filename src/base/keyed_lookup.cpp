/*
 * Selects records by the value of one field, either by walking an enumeration or by halving over
 * elements already sorted on that field. The enumeration searches share one walker and hand it a
 * visitor that compares each field. The sorted searches first find a position, then collect
 * matching neighbours on both sides of it. Ownership differs between the two: an enumerated
 * element arrives with a reference that must be passed on or released, while one read by index
 * gets a reference added only when it is selected.
 */
#include "base/keyed_lookup.h"

#include <cstring>

#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "base/ref.h"
#include "base/thread_error.h"

namespace {

constexpr int kMaxHierarchyDepth = 16;

int RaiseNotObject() { return RaiseError("Array element is not an object"); }

// The kind alone is not enough, since a value of object kind may hold a null pointer.
bool HoldsObject(const BmVariant& value) {
  return value.kind == kKindObject && value.object != nullptr;
}

// The element's field, holding the reference GetProperty added.
int ReadField(BmObject* element, uint64_t field, BmVariant* out) {
  int status = element->GetProperty(field, out);
  // Status 15 becomes an error that names the field; other statuses go back to the caller
  // unchanged.
  if (status == 15) return RaiseUnknownProperty(MemberNameTable().GetName(field).Text());
  return status;
}

// Appends an element value whose reference passes to the result.
int AppendElement(VariantArray* result, const BmVariant& element) {
  int status = AppendVariantCopy(result, element);
  // A failed append gives the reference back here, so a caller must not release the element after
  // this call, whatever the outcome.
  if (status != 0) ReleaseValueObject(element);
  return status;
}

// Walks the enumeration; visit gets each element with its reference and
// answers 0 to go on, 1 to stop with success, or a failure status.
template <typename Visit>
int Enumerate(BmObject* object, Visit visit) {
  BmObject* enumerator = nullptr;
  if (int status = object->GetEnumerator(&enumerator)) return status;
  // Adopting takes over the reference from GetEnumerator, so each return below releases the
  // enumerator.
  Ref<BmObject> hold = Ref<BmObject>::Adopt(enumerator);
  for (uint64_t position = 0;;) {
    BmVariant element;
    // The position is both input and output: each step starts where the previous one left off.
    if (int end = enumerator->GetNext(position, &element, &position)) {
      // A result that fails part way has not been searched through.
      const int failed = EnumerationFailure(end);
      return failed != 0 ? failed : 4;
    }
    if (!HoldsObject(element)) return RaiseNotObject();
    int status = visit(element);
    if (status == 1) return 0;
    if (status != 0) return status;
  }
}

// Appends the elements from index p on (forward) or before it (backward)
// while matches(field) holds.
template <typename Matches>
int ScanSorted(BmObject* object, uint64_t count, uint64_t p, uint64_t field, Matches matches,
               VariantArray* result) {
  // Elements are read by index and tested one at a time, so the scan ends at the first field that
  // does not match and relies on equal keys standing together.
  auto take = [&](uint64_t index) -> int {  // 0 taken, 1 stop, else a failure
    BmVariant element;
    if (int status = object->GetElemByIndex(index, &element)) return status;
    if (!HoldsObject(element)) return RaiseNotObject();
    BmVariant value;
    if (int status = ReadField(element.object, field, &value)) return status;
    bool match = matches(value);
    // The reference ReadField added is dropped before the result of the match is looked at, so
    // both outcomes release it.
    ReleaseValueObject(value);
    if (!match) return 1;
    element.object->AddRef();
    return AppendElement(result, element);
  };
  // Testing before the decrement keeps the unsigned index from wrapping when p is 0. With matches
  // at 1 to 4 and p = 3, this loop appends 2 and 1 and stops at 0; the next one appends 3 and 4.
  for (uint64_t i = p; i-- > 0;) {
    int status = take(i);
    if (status == 1) break;
    if (status != 0) return status;
  }
  // This runs even when the backward loop stopped at once, because p itself has not been tested
  // yet. With p equal to count it does nothing.
  for (uint64_t i = p; i < count; ++i) {
    int status = take(i);
    if (status == 1) break;
    if (status != 0) return status;
  }
  return 0;
}

int PrepareSortedScan(BmObject* object, const BmVariant& key, uint64_t field, bool ignore_case,
                      uint64_t* count, uint64_t* position) {
  // Direct access is checked first because the halving and the scan both read elements by index.
  if (!object->HasDirectAccess()) return RaiseError("Array does not support direct access.");
  if (int status = object->GetSize(count)) return status;
  return FindSortedKeyPos(object, *count, field, key, ignore_case, position);
}

}  // namespace

int FindByKeyInEnumeration(BmObject* object, const BmVariant& key, uint64_t field, BmObject** out) {
  if (field == 0) {
    if (int status = object->GetPrimaryKey(&field)) return status;
  }
  // The walker turns the visitor's 1 into 0, and its 4 for an exhausted enumeration goes straight
  // to the caller as "not found".
  return Enumerate(object, [&](const BmVariant& element) -> int {
    BmVariant value;
    if (int status = ReadField(element.object, field, &value)) {
      element.object->Release();
      return status;
    }
    bool equal = value.Equals(key);
    ReleaseValueObject(value);
    // On a match the element's reference passes to the caller through out; the other paths of this
    // visitor release it.
    if (equal) {
      *out = element.object;
      return 1;
    }
    element.object->Release();
    return 0;
  });
}

int BmObject::FindAllByKey(BmObject* object, const BmVariant& key, uint64_t field,
                           VariantArray* result) {
  // A match does not stop the walk, so a complete search ends with 4 whether or not something was
  // selected.
  int status = Enumerate(object, [&](const BmVariant& element) -> int {
    BmVariant value;
    if (int read = ReadField(element.object, field, &value)) {
      element.object->Release();
      return read;
    }
    bool equal = value.Equals(key);
    ReleaseValueObject(value);
    if (!equal) {
      element.object->Release();
      return 0;
    }
    return AppendElement(result, element);
  });
  return status == 4 ? 0 : status;  // the end of the enumeration
}

// Appends the records whose field equals key, then repeats the search with each one's link value
// as the new key. If key selects A and B, and A's link selects C, the result is A, B, C. A record
// reached by two routes is appended twice.
int BmObject::SelectHierSubset(BmObject* object, const BmVariant& key, uint64_t field,
                               uint64_t link, VariantArray* result, int depth) {
  // The limit also ends the recursion when links form a circle. Depth 16 is still searched; 17
  // fails.
  if (depth > kMaxHierarchyDepth) {
    return RaiseError("Maximum hierarchy nesting level has been reached");
  }
  uint64_t start = result->count;
  if (int status = FindAllByKey(object, key, field, result)) return status;
  // The end is fixed before recursing, because the deeper calls append to the same list and have
  // already expanded what they added.
  uint64_t end = result->count;
  for (uint64_t i = start; i < end; ++i) {
    BmVariant link_value;
    if (int status = ReadField((*result)[i]->object, link, &link_value)) return status;
    int status = SelectHierSubset(object, link_value, field, link, result, depth + 1);
    ReleaseValueObject(link_value);
    if (status != 0) return status;
  }
  return 0;
}

int SelectBySortedKey(BmObject* object, const BmVariant& key, uint64_t field, bool ignore_case,
                      VariantArray* result) {
  uint64_t count = 0;
  uint64_t p = 0;
  if (int status = PrepareSortedScan(object, key, field, ignore_case, &count, &p)) return status;
  // The comparison and case rule are the same as in the halving, so the scan agrees with the
  // position it starts from.
  auto equal = [&](const BmVariant& value) {
    return BmVariant::Compare(value, key, ignore_case) == 0;
  };
  return ScanSorted(object, count, p, field, equal, result);
}

// A prefix sorts no later than the texts that begin with it, so its own position lies at or within
// the matching run. For "aa", "ab", "abc", "b" and the prefix "ab" the position is 1, and the scan
// takes 1 and 2.
int SelectBySortedKeyPrefix(BmObject* object, const BmStr& prefix, uint64_t field, bool ignore_case,
                            VariantArray* result) {
  BmVariant key;
  key.SetString(prefix);
  uint64_t count = 0;
  uint64_t p = 0;
  if (int status = PrepareSortedScan(object, key, field, ignore_case, &count, &p)) return status;
  BmStr wanted = ignore_case ? prefix.ToLower() : prefix;
  auto begins = [&](const BmVariant& value) {
    BmStr text = value.ToStr();
    if (ignore_case) text = text.ToLower();
    // The length is tested first so that memcmp does not read past the end of a shorter field.
    return text.length >= wanted.length && memcmp(text.Text(), wanted.Text(), wanted.length) == 0;
  };
  return ScanSorted(object, count, p, field, begins, result);
}

int GetElemFieldValue(BmObject* object, uint64_t index, uint64_t field, BmVariant* out) {
  BmVariant element;
  if (int status = object->GetElemByIndex(index, &element)) return status;
  if (!HoldsObject(element)) return RaiseNotObject();
  BmVariant value;
  if (int status = ReadField(element.object, field, &value)) return status;
  *out = value.GetPrimitive();
  // The reference is released only after the primitive value has been taken from the object.
  ReleaseValueObject(value);
  return 0;
}

// Both ends are checked before halving, which leaves a key strictly between the first and last
// fields. With duplicates the result may be any one of the equal elements, which is why the scan
// looks both ways.
int FindSortedKeyPos(BmObject* object, uint64_t count, uint64_t field, const BmVariant& key,
                     bool ignore_case, uint64_t* position) {
  if (count == 0) {
    *position = 0;
    return 0;
  }
  BmVariant value;
  if (int status = GetElemFieldValue(object, count - 1, field, &value)) return status;
  int32_t last = BmVariant::Compare(key, value, ignore_case);
  if (last > 0) {
    *position = count;
    return 0;
  }
  if (int status = GetElemFieldValue(object, 0, field, &value)) return status;
  if (BmVariant::Compare(key, value, ignore_case) <= 0) {
    *position = 0;
    return 0;
  }
  if (last == 0) {
    *position = count - 1;
    return 0;
  }
  // At least two elements remain here, with the field at lo below the key and the one at hi above
  // it. For 10, 20, 30, 40 and key 25, mid goes 1, 2, 1; then mid equals lo and the answer is hi =
  // 2.
  uint64_t lo = 0;
  uint64_t hi = count - 1;
  for (;;) {
    uint64_t mid = (lo + hi) / 2;
    if (int status = GetElemFieldValue(object, mid, field, &value)) return status;
    // The operands are swapped compared with the end checks, so a negative result means that the
    // element lies before the key.
    int32_t c = BmVariant::Compare(value, key, ignore_case);
    if (c == 0) {
      *position = mid;
      return 0;
    }
    // When lo and hi are neighbours, mid rounds down to lo and the range can shrink no further.
    if (mid == lo) {
      *position = c < 0 ? hi : lo;
      return 0;
    }
    (c < 0 ? lo : hi) = mid;
  }
}
