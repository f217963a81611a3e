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

// Operations on any array of owned string pointers (an OwnedStrArray or a
// plain TArray<BmStr*> whose owner deletes the records). A null entry is
// allowed and skipped by each of them.

// Deletes every record, then frees the block; the count becomes 0.
void FreeStrArray(TArray<BmStr*>* array);
// out (empty on entry) gets a new record with a copy of each source text;
// a null source entry gives a null entry. 0, or 5 with out emptied when
// memory runs out.
[[nodiscard]] int CopyStrArray(TArray<BmStr*>* out, const TArray<BmStr*>& source);
// Makes array an element-wise copy of source: the common entries are
// assigned in place, a longer source appends copies, a shorter one deletes
// the surplus records and shrinks the count. 0, or 5 when memory runs out
// (the entries copied so far stay).
[[nodiscard]] int AssignStrArray(TArray<BmStr*>* array, const TArray<BmStr*>& source);
// Deletes the records at first..last inclusive and nulls their slots; the
// count and the block are the caller's to adjust.
void DeleteStrArrayRange(TArray<BmStr*>* array, uint64_t first, uint64_t last);
