// Exact-fit arrays of wider entries: the buckets of the string hash table.
//
// Storage always holds exactly `count` entries and is reallocated on every
// change of count; buckets are short, so compactness wins over growth steps.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

struct StrEntry {
  BmStr name;
  void* value = nullptr;
};
static_assert(sizeof(StrEntry) == 24);

class StrEntryArray {
 public:
  StrEntry* data = nullptr;
  uint64_t count = 0;

  StrEntryArray() = default;
  StrEntryArray(const StrEntryArray&) = delete;
  StrEntryArray& operator=(const StrEntryArray&) = delete;
  ~StrEntryArray() { Free(); }

  // Growing clears the new entries; shrinking frees the dropped names first
  // (they stay freed when the reallocation then fails). 0 or 5.
  [[nodiscard]] int Resize(uint64_t n);
  // Frees every name, then the block.
  void Free();
};
static_assert(sizeof(StrEntryArray) == 16);

class BucketArray {
 public:
  StrEntryArray* data = nullptr;
  uint64_t count = 0;

  BucketArray() = default;
  BucketArray(const BucketArray&) = delete;
  BucketArray& operator=(const BucketArray&) = delete;
  ~BucketArray() { Free(); }

  // New buckets are empty; a dropped bucket is freed. 0 or 5.
  [[nodiscard]] int Resize(uint64_t n);
  // Frees every bucket, then the block.
  void Free();
};
