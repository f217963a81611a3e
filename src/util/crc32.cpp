/*
 * Computes a CRC-32 byte by byte, using a lookup table that the constexpr initializer fills at
 * compile time.
 */
#include "util/crc32.h"

namespace {

constexpr std::array<uint32_t, 256> kCrc32Table = BuildCrc32Table();

}  // namespace

uint32_t Crc32(const void* bytes, uint32_t n) {
  auto* p = static_cast<const uint8_t*>(bytes);
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < n; ++i) crc = (crc >> 8) ^ kCrc32Table[(crc ^ p[i]) & 0xFF];
  return crc ^ 0xFFFFFFFFu;
}
