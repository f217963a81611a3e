// BmBlock: the growable in-memory byte stream.
//
// Text and bodies are assembled in a block through the stream interface and
// then taken out whole (DetachStr, BmStr::TakeBlock) or read back through a
// TReadBufFile over `data`. Appends grow the buffer in steps of 8192 bytes,
// and double its capacity once it holds 64 KB (so a long body is written
// in linear time); SetSize and Reserve allocate exactly. The buffer is not
// zero-terminated and is owned by the block (allocator switch). Reading a block as a stream
// answers 3. One thread at a time.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/t_array.h"
#include "base/t_file.h"

class BmBlock : public TFile {
 public:
  uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t capacity = 0;

  BmBlock() = default;
  ~BmBlock() override;

  BmStr GetClassName() const override { return BmStr::FromText("BmBlock"); }
  // "DetachStr" first, then the stream methods (stream_methods.h).
  [[nodiscard]] int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) override;
  [[nodiscard]] int ReadRaw(void* buffer, uint64_t n, uint64_t* count) override;
  // Appends; 5 with the block unchanged when it cannot grow.
  [[nodiscard]] int Write(const void* bytes, uint64_t n, uint64_t* count) override;
  // Grows the allocation to exactly n when needed; new bytes are not cleared.
  [[nodiscard]] int SetSize(uint64_t n) override;
  // Room for n more bytes, allocated exactly; the size does not change.
  [[nodiscard]] int Reserve(uint64_t n) override;

  // Copies; unchanged when memory runs out.
  void Assign(const BmBlock& other);
  void AssignStr(const BmStr& text);
  // Hands the bytes to the string without copying (a zero byte is appended
  // first, its status recorded in `status`) and leaves the block empty. When
  // the zero byte cannot be appended the string becomes the null empty form
  // and the block keeps its bytes.
  void DetachStr(BmStr* text);
};

// A block that only counts what is written to it, to measure the length a
// serialisation would have. It answers the class text "BmBlock".
class BmCounterFile : public BmBlock {
 public:
  [[nodiscard]] int Write(const void* bytes, uint64_t n, uint64_t* count) override;
};

// Sets the count of an array that owns its blocks: new slots get new empty
// blocks, removed slots' blocks are deleted.
[[nodiscard]] int ResizeBlockArray(TArray<BmBlock*>* blocks, uint64_t count);
