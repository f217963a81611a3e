// XdbIndexKey: the key of an index entry, a search key or a chunk's low and
// high key.
//
// A count and a buffer of exactly that many values (no spare room); every
// index of this system has one value per key field. The key owns the texts
// of its values; an object value is a plain pointer, copied without a
// reference, as BmVariant copies do. No lock: keys belong to one catalog.
//
// The order is BmVariant::Compare in the index's ignore-case mode, after a
// key with fewer values: only the sign of a result means anything.
#pragma once

#include <cstdint>

#include "base/bm_variant.h"

struct XdbIndexDef;

class XdbIndexKey {
 public:
  uint64_t count = 0;
  BmVariant* values = nullptr;

  XdbIndexKey() = default;
  XdbIndexKey(const XdbIndexKey&) = delete;
  XdbIndexKey& operator=(const XdbIndexKey&) = delete;
  ~XdbIndexKey() { Clear(); }

  // New values are undefined, values beyond n are released. 5 with the key
  // unchanged when memory runs out.
  [[nodiscard]] int SetCount(uint64_t n);
  // An equal copy of source; 5 with the key unchanged when memory runs out.
  [[nodiscard]] int Assign(const XdbIndexKey& source);
  // Releases every value and the buffer.
  void Clear();

  // Negative, 0 or positive. A key with fewer values sorts first whatever
  // the values; otherwise the first unequal pair decides.
  static int32_t Compare(const XdbIndexKey& a, const XdbIndexKey& b, const XdbIndexDef& def);
  // Ignore-case indexes: Compare = 0. Case-sensitive ones: equal counts and
  // every pair BmVariant::Equals, which is stricter than a comparison of 0
  // (an empty string orders equal to null but does not equal it).
  static bool Equals(const XdbIndexKey& a, const XdbIndexKey& b, const XdbIndexDef& def);
};
