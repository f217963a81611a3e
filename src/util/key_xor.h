// Repeating-key XOR of data files, between buffers or between streams.
//
// Byte i of the data is XOR-ed with key byte (i mod key length), counted from
// the start of the data: the result does not depend on how a source hands
// out its bytes.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

// Streams read through a buffer of this size, so longer keys are refused.
constexpr uint64_t kMaxStreamKeyBytes = 128;

// destination[i] = key[i mod key length] ^ source[i] for i below length.
// The buffers may be the same. An empty key does nothing.
void XorBufferWithKey(const void* source, void* destination, uint64_t length, const BmStr& key);

// XORs n bytes whose first byte sits at *offset of the key, and moves the
// offset on past them. The key must not be empty.
void XorWithKeyAt(uint8_t* bytes, uint64_t n, const BmStr& key, uint64_t* offset);

// Copies the rest of source to destination, XOR-ed with the key. Source
// offers Read(buffer, n, &count) -> status (7 at the end of data);
// destination offers Write(bytes, n, &count) -> status and a status field,
// which records each write. Returns 0 at the end of the source, 3 for an
// empty key or one longer than kMaxStreamKeyBytes, else the first failing
// read or write.
template <class Source, class Destination>
[[nodiscard]] int XorStreamWithKey(Source& source, Destination& destination, const BmStr& key) {
  if (key.length == 0 || key.length > kMaxStreamKeyBytes) return 3;
  uint8_t chunk[kMaxStreamKeyBytes];
  uint64_t offset = 0;
  for (;;) {
    uint64_t got = 0;
    int status = source.Read(chunk, key.length, &got);
    if (status == 7) return 0;
    if (status != 0) return status;
    XorWithKeyAt(chunk, got, key, &offset);
    uint64_t written = 0;
    destination.status = destination.Write(chunk, got, &written);
    if (destination.status != 0) return destination.status;
  }
}
