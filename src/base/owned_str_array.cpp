/*
 * Manages arrays of heap strings in which each non-null pointer is owned by its array. New records
 * are built completely before a slot or Append receives them, and deleted at once if that fails.
 * NewStrCopy makes the copies for CopyStrArray and AssignStrArray, while DeleteStrArrayRange does
 * the deleting for FreeStrArray and AssignStrArray.
 */
#include "base/owned_str_array.h"

#include <new>

int OwnedStrArray::SetCount(uint64_t n) {
  uint64_t old = count;
  if (n < old) {
    // Records go before the count drops, while their slots can still be reached.
    for (uint64_t i = n; i < old; ++i) delete data[i];
    // Shrinking never fails.
    (void)TArray<BmStr*>::SetCount(n);
    return 0;
  }
  if (int status = TArray<BmStr*>::SetCount(n)) return status;
  for (uint64_t i = old; i < n; ++i) {
    data[i] = new (std::nothrow) BmStr();
    if (data[i] == nullptr) {
      // Limits the rollback to slots that got a record. Growing from 2 to 5 and failing at 3 sets
      // the count to 3, and SetCount(2) then deletes record 2.
      count = i;
      (void)SetCount(old);
      return 5;
    }
  }
  return 0;
}

int AppendBytesCopy(OwnedStrArray* array, const char* bytes, uint64_t n) {
  auto* s = new (std::nothrow) BmStr();
  if (s == nullptr) return 5;
  // The array owns s only once Append succeeds; until then a failure must delete it here.
  if (s->AssignBytes(bytes, n) != 0 || array->Append(s) != 0) {
    delete s;
    return 5;
  }
  return 0;
}

int AppendStringCopy(OwnedStrArray* array, const BmStr& text) {
  return AppendBytesCopy(array, text.Text(), text.length);
}

namespace {

// A new record holding a copy of text (null for a null source); false when
// memory runs out.
bool NewStrCopy(const BmStr* text, BmStr** out) {
  *out = nullptr;
  // A null source is a success, so callers must test the result and not *out.
  if (text == nullptr) return true;
  auto* copy = new (std::nothrow) BmStr();
  if (copy == nullptr) return false;
  if (copy->AssignBytes(text->Text(), text->length) != 0) {
    delete copy;
    return false;
  }
  *out = copy;
  return true;
}

}  // namespace

void FreeStrArray(TArray<BmStr*>* array) {
  // An empty array passes last as 0, since count - 1 would wrap around; the count test in
  // DeleteStrArrayRange then stops the loop at once.
  DeleteStrArrayRange(array, 0, array->count == 0 ? 0 : array->count - 1);
  array->Free();
}

int CopyStrArray(TArray<BmStr*>* out, const TArray<BmStr*>& source) {
  if (out->SetCount(source.count) != 0) return 5;
  for (uint64_t i = 0; i < source.count; ++i) {
    if (!NewStrCopy(source[i], &out->data[i])) {
      // Slots past i were never filled, so the count is cut before FreeStrArray deletes records.
      out->count = i;
      FreeStrArray(out);
      return 5;
    }
  }
  return 0;
}

int AssignStrArray(TArray<BmStr*>* array, const TArray<BmStr*>& source) {
  uint64_t common = array->count < source.count ? array->count : source.count;
  for (uint64_t i = 0; i < common; ++i) {
    BmStr* target = array->data[i];
    if (target != nullptr && source[i] != nullptr) {
      if (target->AssignBytes(source[i]->Text(), source[i]->length) != 0) return 5;
      continue;
    }
    // One side is null: the entry becomes a copy (or null) like the source's.
    BmStr* copy = nullptr;
    // The copy is made before target is deleted, so on failure the old entry stays intact.
    if (!NewStrCopy(source[i], &copy)) return 5;
    delete target;
    array->data[i] = copy;
  }
  if (source.count < array->count) {
    DeleteStrArrayRange(array, source.count, array->count - 1);
    (void)array->SetCount(source.count);  // shrinking cannot fail
    return 0;
  }
  for (uint64_t i = common; i < source.count; ++i) {
    BmStr* copy = nullptr;
    if (!NewStrCopy(source[i], &copy)) return 5;
    if (array->Append(copy) != 0) {
      delete copy;
      return 5;
    }
  }
  return 0;
}

void DeleteStrArrayRange(TArray<BmStr*>* array, uint64_t first, uint64_t last) {
  for (uint64_t i = first; i <= last && i < array->count; ++i) {
    delete array->data[i];
    // A nulled slot makes a second delete of the same entry harmless.
    array->data[i] = nullptr;
  }
}
