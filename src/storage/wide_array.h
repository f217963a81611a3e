// WideArray: growable arrays whose elements are wider than the 8 bytes of
// TArray (record references of queries and indexes, the block tables and
// free ranges of the block-file database).
//
// Rounded growth as TArray has it: the capacity is the count rounded up to a
// multiple of 16 elements and the block is reallocated only when that
// capacity changes. New elements are not initialised. Every growing
// operation answers 5 and leaves the array unchanged when memory runs out.
// No lock: an array belongs to one owner (a catalog, under its lock, or
// one query's thread).
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/bm_alloc.h"
#include "base/t_array.h"

template <typename T>
class WideArray {
  static_assert(std::is_trivially_copyable_v<T>, "WideArray moves elements as bytes");

 public:
  T* data = nullptr;
  uint64_t count = 0;

  WideArray() = default;
  WideArray(const WideArray&) = delete;
  WideArray& operator=(const WideArray&) = delete;
  ~WideArray() { Free(); }

  [[nodiscard]] int SetCount(uint64_t n) {
    uint64_t capacity = ArrayCapacity(n);
    if (capacity != ArrayCapacity(count)) {
      if (capacity == 0) {
        Free();
        return 0;
      }
      if (int status = ReallocBuffer(&data, capacity * sizeof(T))) return status;
    }
    count = n;
    return 0;
  }

  // Sets the count and zeroes the elements past the old count.
  [[nodiscard]] int SetCountZeroed(uint64_t n) {
    uint64_t old = count;
    if (int status = SetCount(n)) return status;
    if (n > old) memset(static_cast<void*>(data + old), 0, (n - old) * sizeof(T));
    return 0;
  }

  [[nodiscard]] int Append(const T& element) { return InsertAt(count, element); }

  // A position equal to the count appends.
  [[nodiscard]] int InsertAt(uint64_t position, const T& element) {
    uint64_t old = count;
    if (int status = SetCount(old + 1)) return status;
    memmove(static_cast<void*>(data + position + 1), data + position, (old - position) * sizeof(T));
    data[position] = element;
    return 0;
  }

  // Removes n elements from position on. Never fails: when the smaller
  // block cannot be had, the larger one is kept.
  void EraseRange(uint64_t position, uint64_t n) {
    memmove(static_cast<void*>(data + position), data + position + n,
            (count - position - n) * sizeof(T));
    if (SetCount(count - n) != 0) count -= n;
  }
  void Erase(uint64_t position) { EraseRange(position, 1); }

  void Free() {
    BmFreeBuffer(data);
    data = nullptr;
    count = 0;
  }

  T& operator[](uint64_t i) { return data[i]; }
  const T& operator[](uint64_t i) const { return data[i]; }
  T* begin() { return data; }
  T* end() { return data + count; }
  const T* begin() const { return data; }
  const T* end() const { return data + count; }
};
