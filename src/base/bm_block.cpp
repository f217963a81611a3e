/*
 * Collects bytes in one owned buffer and copies them in or hands them over whole. Appends round
 * their growth up so that small writes seldom reallocate, while sizing and assignment ask for the
 * exact amount. Size and capacity change only after a reallocation succeeds, so a failed one
 * leaves the old contents usable.
 */
#include "base/bm_block.h"

#include <cstring>
#include <new>

#include "base/bm_alloc.h"
#include "base/status_code.h"

namespace {

constexpr uint64_t kGrowStep = 8192;
// Past this size a block doubles its capacity, so that writing n bytes
// copies and touches about 2n bytes in all; below it the 8 KB steps keep
// small bodies small.
constexpr uint64_t kGeometricFrom = 64 * 1024;

// With capacity 8192 and 8193 bytes needed this gives 16384. With capacity 65536 and 65537 needed,
// the step gives 73728, but doubling wins with 131072.
uint64_t GrownCapacity(uint64_t capacity, uint64_t needed) {
  uint64_t grown = (needed + kGrowStep - 1) & ~(kGrowStep - 1);
  if (capacity >= kGeometricFrom) {
    uint64_t doubled = capacity * 2;
    // Never past the largest buffer when the request itself fits.
    if (doubled > kMaxBufferBytes) doubled = kMaxBufferBytes;
    if (grown < doubled) grown = doubled;
  }
  return grown;
}

}  // namespace

BmBlock::~BmBlock() { BmFreeBuffer(data); }

int BmBlock::ReadRaw(void*, uint64_t, uint64_t* count) {
  *count = 0;
  return kStatusNotSupported;
}

int BmBlock::Write(const void* bytes, uint64_t n, uint64_t* count) {
  *count = 0;
  if (n == 0) return 0;
  uint64_t needed = size + n;
  // Unsigned addition wraps: size 10 and n of 2^64-1 give 9, which would pass the capacity check
  // and let memcpy run past the buffer.
  if (needed < size) return kStatusOutOfMemory;
  if (needed > capacity) {
    uint64_t grown = GrownCapacity(capacity, needed);
    if (int status = ReallocBuffer(&data, grown)) return status;
    capacity = grown;
  }
  memcpy(data + size, bytes, n);
  size = needed;
  *count = n;
  return 0;
}

int BmBlock::SetSize(uint64_t n) {
  if (n > capacity) {
    if (int status = ReallocBuffer(&data, n)) return status;
    capacity = n;
  }
  size = n;
  return 0;
}

int BmBlock::Reserve(uint64_t n) {
  uint64_t needed = size + n;
  if (needed < size) return kStatusOutOfMemory;
  if (needed > capacity) {
    if (int status = ReallocBuffer(&data, needed)) return status;
    capacity = needed;
  }
  return 0;
}

void BmBlock::Assign(const BmBlock& other) {
  if (this == &other) return;
  if (other.size == 0) {
    BmFreeBuffer(data);
    data = nullptr;
    size = capacity = 0;
    return;
  }
  if (ReallocBuffer(&data, other.size) != 0) return;
  memcpy(data, other.data, other.size);
  size = capacity = other.size;
}

void BmBlock::AssignStr(const BmStr& text) {
  if (text.length == 0) {
    BmFreeBuffer(data);
    data = nullptr;
    size = capacity = 0;
    return;
  }
  if (ReallocBuffer(&data, text.length) != 0) return;
  memcpy(data, text.data, text.length);
  size = capacity = text.length;
}

void BmBlock::DetachStr(BmStr* text) {
  uint64_t count = 0;
  // The literal's own terminator is the one byte written, so five bytes of text make size 6 and
  // the string gets length 5.
  status = Write("", 1, &count);
  text->Free();
  if (status != 0) return;
  text->data = reinterpret_cast<char*>(data);
  text->length = size - 1;
  data = nullptr;
  size = capacity = 0;
}

int BmCounterFile::Write(const void*, uint64_t n, uint64_t* count) {
  size += n;
  *count = n;
  return 0;
}

int ResizeBlockArray(TArray<BmBlock*>* blocks, uint64_t count) {
  uint64_t old = blocks->count;
  if (count >= old) {
    // Slots must exist before blocks go into them; shrinking reverses the order, because the
    // blocks are reached through the slots.
    if (int status = blocks->SetCount(count)) return status;
    for (uint64_t i = old; i < count; ++i) (*blocks)[i] = new (std::nothrow) BmBlock();
    return 0;
  }
  // The array owns its blocks outright: they are deleted, not released.
  for (uint64_t i = count; i < old; ++i) delete (*blocks)[i];
  return blocks->SetCount(count);
}
