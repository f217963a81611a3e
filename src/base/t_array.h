// TArray: a block of 8-byte elements that grows in steps of 16, then
// geometrically.
//
// Elements are pointers to records that the owner creates and deletes, or
// plain 8-byte values such as name atoms. The capacity is not stored: it is
// a function of the count (ArrayCapacity), and the block always holds
// exactly that many elements, unless the owner asked for an exact block
// (SetCountExact). Up to 256 elements the capacity is the count
// rounded up to a multiple of 16; past that the step is an eighth of the
// count's highest power of two, so appending n elements reallocates
// O(log n) times and copies O(n) elements in all. A count above
// kMaxArrayCount is refused. The array owns only its block; an owner of
// records deletes them before it frees the array. Not thread-safe: the
// owner guards it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "base/bm_alloc.h"

// The most elements an array holds: its block stays within the largest
// single buffer, so neither the byte size nor the capacity wraps.
inline constexpr uint64_t kMaxArrayCount = kMaxBufferBytes / 8;

// Elements allocated for a count: 0, 16, 32, ... 256, 288, ... 512, 576, ...
// Never below the count and never decreasing as the count grows, so that
// growing and shrinking by one element reallocates only at step borders.
constexpr uint64_t ArrayCapacity(uint64_t count) {
  uint64_t step = std::bit_floor(count) / 8;
  if (step < 16) step = 16;
  return (count + step - 1) & ~(step - 1);
}

template <typename T>
class TArray {
  static_assert(sizeof(T) == 8, "TArray holds 8-byte elements");
  static_assert(std::is_trivially_copyable_v<T>, "TArray moves elements as bytes");

 public:
  T* data = nullptr;
  uint64_t count = 0;

  TArray() = default;
  TArray(const TArray&) = delete;
  TArray& operator=(const TArray&) = delete;
  TArray(TArray&& other) noexcept : data(other.data), count(other.count) {
    other.data = nullptr;
    other.count = 0;
  }
  ~TArray() { Free(); }

  // Resizes the block only when the capacity changes; new slots are not
  // initialised. 5 with the array unchanged when memory runs out or n is
  // above kMaxArrayCount.
  [[nodiscard]] int SetCount(uint64_t n) {
    if (n > kMaxArrayCount) return 5;
    uint64_t capacity = ArrayCapacity(n);
    if (capacity != ArrayCapacity(count)) {
      if (int status = ReallocBuffer(&data, capacity * sizeof(T))) return status;
    }
    count = n;
    return 0;
  }

  [[nodiscard]] int Append(T element) {
    if (count == ArrayCapacity(count)) {
      if (count >= kMaxArrayCount) return 5;
      if (int status = ReallocBuffer(&data, ArrayCapacity(count + 1) * sizeof(T))) return status;
    }
    data[count++] = element;
    return 0;
  }

  // Makes an empty array hold n elements in a block of exactly n, for a
  // list of known size that will likely stay so: a short list then costs
  // its words, not a step of 16. Such a block is smaller than ArrayCapacity
  // says, so the owner remembers that it made one and calls Widen before
  // the count grows (shrinking stays safe: the block only gets smaller).
  // 5 with the array unchanged when memory runs out or n is above
  // kMaxArrayCount.
  [[nodiscard]] int SetCountExact(uint64_t n) {
    if (n > kMaxArrayCount) return 5;
    if (n != 0) {
      if (int status = ReallocBuffer(&data, n * sizeof(T))) return status;
    }
    count = n;
    return 0;
  }
  // Gives a block made by SetCountExact the room ArrayCapacity says, after
  // which the array grows as any other. 5 with the array unchanged.
  [[nodiscard]] int Widen() {
    if (count == 0) {
      Free();
      return 0;
    }
    return ReallocBuffer(&data, ArrayCapacity(count) * sizeof(T));
  }

  // A position equal to the count appends.
  [[nodiscard]] int InsertAt(uint64_t position, T element) {
    uint64_t old = count;
    if (int status = SetCount(old + 1)) return status;
    memmove(static_cast<void*>(data + position + 1), data + position, (old - position) * sizeof(T));
    data[position] = element;
    return 0;
  }

  // Deletes the record at position (arrays of owned records) and closes the gap.
  void RemoveAt(uint64_t position) {
    static_assert(std::is_pointer_v<T>, "RemoveAt deletes an owned record");
    delete data[position];
    Erase(position);
  }

  // Closes the gap at position without deleting anything.
  void Erase(uint64_t position) {
    memmove(static_cast<void*>(data + position), data + position + 1,
            (count - position - 1) * sizeof(T));
    (void)SetCount(count - 1);  // shrinking within the block cannot fail
  }

  // Gives the block back; the array may be used again.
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
