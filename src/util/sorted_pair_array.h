// SortedPairArray: an ordered multimap of pointer-sized (key, value) pairs.
//
// The owner supplies the comparison, which must be antisymmetric (it is
// called with the keys in either order). Equal keys are allowed; values are
// compared by identity only. Neither keys nor values are owned. Storage holds
// the count rounded up to 16 pairs and changes only when that number does.
// Not thread-safe: the owner serialises access.
#pragma once

#include <cstdint>

class SortedPairArray {
 public:
  using Key = uintptr_t;
  using Value = uintptr_t;
  using CompareFn = int32_t (*)(const SortedPairArray* array, Key a, Key b);

  struct Pair {
    Key key;
    Value value;
  };

  CompareFn compare;
  Pair* pairs = nullptr;
  uint64_t count = 0;

  explicit SortedPairArray(CompareFn compare_fn) : compare(compare_fn) {}
  SortedPairArray(const SortedPairArray&) = delete;
  SortedPairArray& operator=(const SortedPairArray&) = delete;
  ~SortedPairArray() { (void)Resize(0); }

  // Pairs below n stay; new pairs are not initialised. 0, or 5 unchanged.
  [[nodiscard]] int Resize(uint64_t n);
  // At the end when the key equals or follows the last key, otherwise before
  // the first equal key the search meets. 0, or 5 unchanged.
  [[nodiscard]] int Insert(Key key, Value value);
  // 0 with the value (and index) of a pair with an equal key, or 4.
  [[nodiscard]] int Find(Key key, Value* value, uint64_t* index = nullptr) const;
  // Removes the pair with an equal key and this very value; 0 or 4.
  [[nodiscard]] int Remove(Key key, Value value);

 private:
  int Compare(Key a, Key b) const { return compare(this, a, b); }
  void RemoveAt(uint64_t position);
};
