/*
 * Decodes and encodes single UTF-8 characters and compares texts without regard to case.
 * Utf8EqualNoCase steps through both texts with Utf8DecodeChar, whose count is at least 1 and
 * never passes a zero byte, so the walk moves on and can stop at the terminator. Utf8EncodeChar
 * writes no terminator of its own.
 */
#include "base/utf8_char.h"

#include "base/wide_lower_case_map.h"

bool Utf8DecodeChar(const char* bytes, uint32_t* code_point, int* count) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes);
  uint8_t b = p[0];
  int need;
  uint32_t value;
  if (b < 0x80) {
    *code_point = b;
    *count = 1;
    return true;
  } else if ((b & 0xE0) == 0xC0) {
    need = 2;
    value = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    need = 3;
    value = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    need = 4;
    value = b & 0x07;
  } else {
    *code_point = '?';
    *count = 1;
    return false;
  }
  // Each continuation byte adds six bits: E2 82 AC starts with 2, then gives 130, then 8364
  // (0x20AC).
  for (int i = 1; i < need; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      // The announced length, but never past a zero byte, so that callers
      // stop at the terminator.
      int n = need;
      // For E2 82 followed by a zero byte this gives 2, so the next call starts at the zero.
      for (int j = 1; j < need; ++j) {
        if (p[j] == 0) {
          n = j;
          break;
        }
      }
      *code_point = '?';
      *count = n;
      return false;
    }
    value = (value << 6) | (p[i] & 0x3F);
  }
  *code_point = value;
  *count = need;
  return true;
}

int Utf8EncodeChar(char* buffer, uint32_t code_point, uint64_t room) {
  int need = code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
  // Checked before any byte is written, so a character is never cut in half.
  if (room < static_cast<uint64_t>(need)) return 0;
  auto* out = reinterpret_cast<uint8_t*>(buffer);
  switch (need) {
    case 1:
      out[0] = static_cast<uint8_t>(code_point);
      break;
    case 2:
      out[0] = static_cast<uint8_t>(0xC0 | (code_point >> 6));
      out[1] = static_cast<uint8_t>(0x80 | (code_point & 0x3F));
      break;
    case 3:
      out[0] = static_cast<uint8_t>(0xE0 | (code_point >> 12));
      out[1] = static_cast<uint8_t>(0x80 | ((code_point >> 6) & 0x3F));
      out[2] = static_cast<uint8_t>(0x80 | (code_point & 0x3F));
      break;
    default:
      out[0] = static_cast<uint8_t>(0xF0 | ((code_point >> 18) & 0x07));
      out[1] = static_cast<uint8_t>(0x80 | ((code_point >> 12) & 0x3F));
      out[2] = static_cast<uint8_t>(0x80 | ((code_point >> 6) & 0x3F));
      out[3] = static_cast<uint8_t>(0x80 | (code_point & 0x3F));
      break;
  }
  return need;
}

bool Utf8EqualNoCase(const char* a, const char* b) {
  for (;;) {
    uint32_t x, y;
    int nx, ny;
    (void)Utf8DecodeChar(a, &x, &nx);  // malformed bytes compare as '?'
    (void)Utf8DecodeChar(b, &y, &ny);
    if (x != y && FoldCodePoint(x) != FoldCodePoint(y)) return false;
    if (x == 0) return true;
    // The two advance separately because characters that fold together may differ in byte length.
    a += nx;
    b += ny;
  }
}
