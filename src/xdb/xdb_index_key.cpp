/*
 * Resizes, copies, empties and compares index keys. SetCount and Assign fill a new buffer before
 * they release the old one, so a failed allocation leaves the key as it was. Buffer and count
 * change together, because DeleteValues destroys exactly count values.
 */
#include "xdb/xdb_index_key.h"

#include <new>
#include <utility>

#include "base/bm_alloc.h"
#include "xdb/xdb_index_def.h"

namespace {

// A buffer of n undefined values; null when memory runs out.
BmVariant* NewValues(uint64_t n) {
  auto* values = static_cast<BmVariant*>(BmAlloc(n * sizeof(BmVariant)));
  if (values == nullptr) return nullptr;
  // BmAlloc gives raw memory: each value must be constructed before SetCount or Assign can assign
  // to it.
  for (uint64_t i = 0; i < n; ++i) new (values + i) BmVariant();
  return values;
}

void DeleteValues(BmVariant* values, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) values[i].~BmVariant();
  BmFree(values);
}

}  // namespace

int XdbIndexKey::SetCount(uint64_t n) {
  if (n == count) return 0;
  BmVariant* fresh = nullptr;
  if (n != 0 && (fresh = NewValues(n)) == nullptr) return 5;
  // Going from 3 values to 2 moves the first two; the third is destroyed with the old buffer.
  for (uint64_t i = 0; i < n && i < count; ++i) fresh[i] = std::move(values[i]);
  DeleteValues(values, count);
  values = fresh;
  count = n;
  return 0;
}

int XdbIndexKey::Assign(const XdbIndexKey& source) {
  if (&source == this) return 0;
  BmVariant* fresh = nullptr;
  if (source.count != 0 && (fresh = NewValues(source.count)) == nullptr) return 5;
  for (uint64_t i = 0; i < source.count; ++i) fresh[i] = source.values[i];
  DeleteValues(values, count);
  values = fresh;
  count = source.count;
  return 0;
}

void XdbIndexKey::Clear() {
  DeleteValues(values, count);
  // Without this reset, the destructor's Clear after an explicit one would free the buffer twice.
  values = nullptr;
  count = 0;
}

int32_t XdbIndexKey::Compare(const XdbIndexKey& a, const XdbIndexKey& b, const XdbIndexDef& def) {
  if (a.count != b.count) return static_cast<int32_t>(a.count - b.count);
  for (uint64_t i = 0; i < a.count; ++i) {
    int32_t result = BmVariant::Compare(a.values[i], b.values[i], def.ignore_case);
    if (result != 0) return result;
  }
  return 0;
}

bool XdbIndexKey::Equals(const XdbIndexKey& a, const XdbIndexKey& b, const XdbIndexDef& def) {
  if (def.ignore_case) return Compare(a, b, def) == 0;
  if (a.count != b.count) return false;
  for (uint64_t i = 0; i < a.count; ++i) {
    if (!a.values[i].Equals(b.values[i])) return false;
  }
  return true;
}
