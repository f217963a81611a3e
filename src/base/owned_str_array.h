// OwnedStrArray: a TArray of pointers to heap BmStr records, each owned by
// the array. Destroying the array, or shrinking it, deletes the dropped
// records. Not thread-safe.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/t_array.h"

class OwnedStrArray : public TArray<BmStr*> {
 public:
  OwnedStrArray() = default;
  OwnedStrArray(OwnedStrArray&& other) noexcept = default;
  ~OwnedStrArray() { (void)SetCount(0); }  // shrinking to 0 cannot fail

  // Growing appends new empty records; shrinking deletes the records at
  // positions n and above, then shrinks the storage. 0, or 5 with the array
  // unchanged when memory runs out.
  [[nodiscard]] int SetCount(uint64_t n);

  // The text of entry i.
  const BmStr& At(uint64_t i) const { return *data[i]; }
};

// Appends a new record holding a copy of text. 0, or 5 with the array
// unchanged when memory runs out.
[[nodiscard]] int AppendStringCopy(OwnedStrArray* array, const BmStr& text);
// The same for n bytes.
[[nodiscard]] int AppendBytesCopy(OwnedStrArray* array, const char* bytes, uint64_t n);
