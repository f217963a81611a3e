// Byte classes of XML names shared by the value XML writer and reader.
#pragma once

#include <cstdint>

// ASCII letters, '_' and every byte of a multi-byte character.
inline bool IsXmlNameStart(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

inline bool IsXmlNameByte(uint8_t c) {
  return IsXmlNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
