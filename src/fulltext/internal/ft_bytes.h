// Big-endian integers and chunk sizes of the index file, and the format
// faults found while reading it.
#pragma once

#include <endian.h>

#include <cstdint>
#include <cstring>

// A chunk block begins with its kind byte and its 16-bit entry count.
inline constexpr uint64_t kChunkHeader = 3;
// A pair in a posting or document chunk: its key and its value, 64 bits each.
inline constexpr uint64_t kPairBytes = 16;

inline void FtPut16(uint8_t* out, uint64_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}
inline void FtPut32(uint8_t* out, uint64_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}
inline void FtPut64(uint8_t* out, uint64_t value) {
  const uint64_t big = htobe64(value);
  memcpy(out, &big, 8);
}
inline uint64_t FtGet(const uint8_t* in, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | in[i];
  return value;
}
// The pair fields, read often enough for one load each.
inline uint64_t FtGet64(const uint8_t* in) {
  uint64_t value;
  memcpy(&value, in, 8);
  return be64toh(value);
}

// A cursor over bytes read from the file: every read checks the end first.
struct FtByteReader {
  const uint8_t* data;
  uint64_t length;
  uint64_t pos = 0;

  bool Has(uint64_t n) const { return length - pos >= n; }
  // False (nothing consumed) when fewer than bytes remain.
  bool Read(int bytes, uint64_t* value) {
    if (!Has(static_cast<uint64_t>(bytes))) return false;
    *value = FtGet(data + pos, bytes);
    pos += static_cast<uint64_t>(bytes);
    return true;
  }
};

// Raises "Invalid full-text index file: <what>" with the block (or other
// number) it concerns and returns 13.
[[nodiscard]] int FtFormatFault(const char* what, uint64_t number);
