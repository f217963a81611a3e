// Arrays of heap values: argument lists and value lists.
#include <new>

#include "base/bm_variant.h"

void FreeVariantArray(VariantArray* array) {
  for (BmVariant* value : *array) delete value;
  array->Free();
}

int AppendVariantCopy(VariantArray* array, const BmVariant& value) {
  auto* copy = new (std::nothrow) BmVariant(value);
  if (copy == nullptr) return 5;
  // A successful Append passes ownership of the copy to the array; after a failure it must still
  // be deleted here.
  if (int status = array->Append(copy)) {
    delete copy;
    return status;
  }
  return 0;
}

int AppendNewVariant(VariantArray* array, BmVariant** value) {
  auto* fresh = new (std::nothrow) BmVariant();
  if (fresh == nullptr) return 5;
  if (int status = array->Append(fresh)) {
    delete fresh;
    return status;
  }
  *value = fresh;
  return 0;
}

// Adds to what target already holds; after a failure the copies made so far stay in it.
int CopyVariantArray(VariantArray* target, const VariantArray& source) {
  for (const BmVariant* value : source) {
    if (int status = AppendVariantCopy(target, *value)) return status;
  }
  return 0;
}

// Entries both arrays have are assigned in place, so their addresses stay valid. With 5 in target
// and 2 in source, two are assigned and entries 4, 3 and 2 deleted; with 2 and 5, three copies are
// appended.
int AssignVariantArray(VariantArray* target, const VariantArray& source) {
  uint64_t common = target->count < source.count ? target->count : source.count;
  for (uint64_t i = 0; i < common; ++i) (*target)[i]->Assign(*source[i]);
  while (target->count > source.count) {
    delete (*target)[target->count - 1];
    (void)target->SetCount(target->count - 1);  // shrinking within the block cannot fail
  }
  for (uint64_t i = common; i < source.count; ++i) {
    if (int status = AppendVariantCopy(target, *source[i])) return status;
  }
  return 0;
}

int ResizeVariantArray(VariantArray* array, uint64_t count) {
  if (array->count > count) {
    for (uint64_t i = count; i < array->count; ++i) {
      delete (*array)[i];
      (*array)[i] = nullptr;  // a failed shrink leaves no dangling value
    }
    return array->SetCount(count);
  }
  // Growth goes one value at a time, and a failure keeps those already added.
  while (array->count < count) {
    BmVariant* fresh = nullptr;
    if (int status = AppendNewVariant(array, &fresh)) return status;
  }
  return 0;
}

// Both ends are inclusive, and values are reset rather than removed: first -2 and last 1 reset
// entries 0 and 1.
void FreeVariantRange(VariantArray* array, int32_t first, int32_t last) {
  if (first < 0) first = 0;
  // The 64-bit index keeps the increment from overflowing when last is INT32_MAX.
  for (int64_t i = first; i <= last && static_cast<uint64_t>(i) < array->count; ++i) {
    if ((*array)[i] != nullptr) (*array)[i]->SetUndefined();
  }
}
