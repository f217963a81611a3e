// FixedCapacityList: the list type of a database's shared documents and
// catalogs.
//
// The slot array is allocated once and never grows or moves, and entries
// are only appended or replaced in place, so readers may walk a prefix of
// the list without a lock while one writer (under the owner's lock)
// appends. The list does not own its entries.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

template <typename T>
class FixedCapacityList {
 public:
  // The capacity used when the settings give none.
  static constexpr uint64_t kDefaultCapacity = 1024;

  // capacity 0 takes the default. When the slots cannot be had the
  // capacity is 0 and every append fails.
  void Init(uint64_t capacity) {
    if (capacity == 0) capacity = kDefaultCapacity;
    slots_.reset(new (std::nothrow) std::atomic<T*>[capacity]());
    capacity_ = slots_ ? capacity : 0;
    count_.store(0, std::memory_order_relaxed);
  }
  // Gives the slots back; the entries are not released.
  void Free() {
    slots_.reset();
    capacity_ = 0;
    count_.store(0, std::memory_order_relaxed);
  }

  uint64_t Count() const { return count_.load(std::memory_order_acquire); }
  uint64_t Capacity() const { return capacity_; }
  T* At(uint64_t i) const { return slots_[i].load(std::memory_order_acquire); }

  // False when the list is full (the entry is not listed). Callers hold
  // the owner's lock, so appends never race each other.
  bool Append(T* entry) {
    uint64_t n = count_.load(std::memory_order_relaxed);
    if (n >= capacity_) return false;
    slots_[n].store(entry, std::memory_order_release);
    count_.store(n + 1, std::memory_order_release);
    return true;
  }
  void Replace(uint64_t i, T* entry) { slots_[i].store(entry, std::memory_order_release); }

 private:
  std::unique_ptr<std::atomic<T*>[]> slots_;
  uint64_t capacity_ = 0;
  std::atomic<uint64_t> count_{0};
};
