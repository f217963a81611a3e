/*
 * XORs bytes with a repeating key, either from one buffer to another starting at the key's first
 * byte, or in place with the key position carried from call to call.
 */
#include "util/key_xor.h"

void XorBufferWithKey(const void* source, void* destination, uint64_t length, const BmStr& key) {
  if (key.length == 0) return;
  auto* in = static_cast<const uint8_t*>(source);
  auto* out = static_cast<uint8_t*>(destination);
  auto* k = reinterpret_cast<const uint8_t*>(key.data);
  for (uint64_t i = 0; i < length; ++i) out[i] = k[i % key.length] ^ in[i];
}

void XorWithKeyAt(uint8_t* bytes, uint64_t n, const BmStr& key, uint64_t* offset) {
  auto* k = reinterpret_cast<const uint8_t*>(key.data);
  uint64_t at = *offset;
  for (uint64_t i = 0; i < n; ++i) {
    bytes[i] ^= k[at];
    // With a 3-byte key the position runs 0, 1, 2, 0.
    if (++at == key.length) at = 0;
  }
  *offset = at;
}
