// SHA-1 (FIPS 180-1) in one call, and the context it keeps on the stack.
//
// The digest is the five chaining words, each most significant byte first.
// Contexts share nothing, so threads need no lock.
#pragma once

#include <cstdint>

class Sha1Context {
 public:
  uint32_t state[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  // The message length in bits as two halves.
  uint32_t length_low = 0;
  uint32_t length_high = 0;
  // The next free byte of block.
  int32_t index = 0;
  uint8_t block[64] = {};
  bool computed = false;
  // Set when the length counter overflows (2^64 bits); input then stops.
  bool corrupted = false;

  void Input(const uint8_t* bytes, uint32_t n);
  // Pads, compresses the last blocks and writes the digest.
  void Result(uint8_t out[20]);
  // Compresses block and starts a new one.
  void Transform();
};

// The digest of n bytes; n of 0 or less digests the empty input.
void ComputeSha1(const void* bytes, int32_t n, uint8_t out[20]);
