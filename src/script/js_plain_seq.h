// JsPlainSeq: the integers 0 to count - 1 as a read-only array, without
// storing them (the script function PlainSeq). Immutable after creation, so
// any number of threads may read one.
#pragma once

#include <cstdint>

#include "base/bm_object.h"

class JsPlainSeq : public BmObject {
 public:
  uint64_t count = 0;

  // A new sequence with one reference; null when memory runs out.
  static JsPlainSeq* New(uint64_t count);

  // Only "length"; any other atom 15.
  int GetProperty(uint64_t atom, BmVariant* out) override;
  bool IsArray() override;
  int GetSize(uint64_t* size) override;
  int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override;
  bool HasDirectAccess() override;
  int GetElemByIndex(uint64_t index, BmVariant* out) override;

 protected:
  ~JsPlainSeq() override = default;
};
