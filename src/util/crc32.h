// CRC-32 of ISO 3309 / ITU-T V.42, the checksum of zlib and PNG.
//
// The reflected polynomial 0xEDB88320, initial value and final XOR
// 0xFFFFFFFF, computed byte-wise through a constant 256-entry table.
#pragma once

#include <array>
#include <cstdint>

// The table of the reflected polynomial: entry i is the register after
// shifting the byte i through eight steps.
constexpr std::array<uint32_t, 256> BuildCrc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

// The checksum of n bytes; 0 for none.
uint32_t Crc32(const void* bytes, uint32_t n);
