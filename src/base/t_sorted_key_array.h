// TSortedKeyArray: a TArray kept in ascending key order, searched by halving.
//
// Subclasses give the key of an entry and the order of two keys. Insertion is
// Find followed by InsertAt at the position it gave; removal is Find followed
// by RemoveAt.
#pragma once

#include <cstdint>

#include "base/t_array.h"

template <typename T, typename K>
class TSortedKeyArray : public TArray<T> {
 public:
  virtual ~TSortedKeyArray() = default;

  // A copy of the key of one entry.
  virtual void GetKey(K* key, T entry) const = 0;
  // Negative when a orders before b, 0 when equal, positive after.
  virtual int CompareKeys(const K& a, const K& b) const = 0;

  // The entry with an equal key, or a null entry. position (optional) gets
  // the index found or the index at which the key would be inserted.
  T Find(const K& key, uint64_t* position = nullptr) const {
    uint64_t pos = 0;
    T found = Search(key, &pos);
    if (position != nullptr) *position = pos;
    return found;
  }

 private:
  // The key of entry i compared with key, or key with it: the operand order
  // is part of the search rule.
  int EntryFirst(uint64_t i, const K& key) const {
    K entry_key;
    GetKey(&entry_key, this->data[i]);
    return CompareKeys(entry_key, key);
  }
  int KeyFirst(const K& key, uint64_t i) const {
    K entry_key;
    GetKey(&entry_key, this->data[i]);
    return CompareKeys(key, entry_key);
  }

  T Search(const K& key, uint64_t* pos) const {
    uint64_t n = this->count;
    if (n == 0 || KeyFirst(key, 0) < 0) return T{};
    int last = KeyFirst(key, n - 1);
    if (last > 0) {
      *pos = n;
      return T{};
    }
    if (last == 0) {
      *pos = n - 1;
      return this->data[n - 1];
    }
    uint64_t lo = 0;
    uint64_t hi = n - 1;
    while (lo != hi) {
      uint64_t mid = (lo + hi) / 2;
      if (mid == lo) break;
      int c = EntryFirst(mid, key);
      if (c == 0) {
        *pos = mid;
        return this->data[mid];
      }
      (c < 0 ? lo : hi) = mid;
    }
    uint64_t p = lo + (EntryFirst(lo, key) < 0 ? 1 : 0);
    *pos = p;
    return EntryFirst(p, key) == 0 ? this->data[p] : T{};
  }
};
