// Numbers written most significant byte first, as the wire and file
// formats here store them.
#pragma once

#include <cstdint>

// Writes the low bytes of value to out[0 .. bytes).
inline void PutBigEndian(uint8_t* out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) out[i] = static_cast<uint8_t>(value);
}
