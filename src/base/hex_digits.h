// Hexadecimal digits of the number and URL texts.
#pragma once

#include <cstdint>

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// 0-15 for a digit of either case, -1 for any other byte.
inline int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
