// Md5Context: one MD5 computation (RFC 1321), fed in chunks.
//
// A default-constructed context is ready for its first Update; Reset makes a
// used one ready again. The digest is the four chaining words, each least
// significant byte first. One computation per context; contexts share
// nothing, so threads need no lock.
#pragma once

#include <cstdint>

class Md5Context {
 public:
  // The message length in bits, modulo 2^64, as two halves.
  uint32_t count_low = 0;
  uint32_t count_high = 0;
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  // The bytes of the current block not yet compressed: count_low / 8 % 64.
  uint8_t buffer[64] = {};

  void Reset() { *this = Md5Context(); }

  // Adds n bytes; n of 0 or less adds nothing.
  void Update(const void* bytes, int32_t n);
  // Update for a length of any size.
  void UpdateLong(const void* bytes, uint64_t n);
  // Pads and writes the 16-byte digest. The context is left padded, not
  // cleared: Reset it before another computation.
  void Final(uint8_t out[16]);
  // The compression function over one 64-byte block.
  void Transform(const uint8_t block[64]);
};

// The digest of n bytes in one call.
void ComputeMd5(const void* bytes, int32_t n, uint8_t out[16]);
