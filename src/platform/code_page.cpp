/*
 * Converts between narrow text and UTF-16 by one of two routes: UTF-8 is decoded and encoded by
 * hand, a single-byte code page goes through its table. The code page number is resolved first, so
 * the aliases take the UTF-8 route. Decoding indexes the table directly, while encoding searches a
 * sorted reverse of its upper half, built for all tables on first use. A result of 0 covers an
 * unknown code page, a dst that is too small and empty input alike, and the UTF-8 routes may have
 * written part of dst by then.
 */
#include "platform/code_page.h"

#include <algorithm>
#include <array>

#include "platform/code_page_tables.h"

namespace platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr char kDefaultChar = '?';

int FindTableIndex(uint64_t code_page) {
  for (size_t i = 0; i < kSingleByteCodePageCount; ++i) {
    if (kSingleByteCodePages[i].code_page == code_page) return static_cast<int>(i);
  }
  return -1;
}

const char16_t* FindTable(uint64_t code_page) {
  int index = FindTableIndex(code_page);
  return index < 0 ? nullptr : kSingleByteCodePages[index].to_unicode;
}

// Sorted (unit, byte) pairs of the upper half of a table, for encoding.
struct ReverseTable {
  // Room for the bytes 0x80 to 0xFF; only the first count entries are filled and sorted.
  std::array<std::pair<char16_t, uint8_t>, 128> pairs;
  size_t count = 0;

  explicit ReverseTable(const char16_t* table) {
    for (int b = 0x80; b < 0x100; ++b) {
      // Undefined bytes stay out, so encoding U+FFFD finds no byte and gives the default
      // character.
      if (table[b] != kReplacement) pairs[count++] = {table[b], static_cast<uint8_t>(b)};
    }
    std::sort(pairs.begin(), pairs.begin() + count);
  }

  int Find(char16_t unit) const {
    auto end = pairs.begin() + count;
    // Pairs sort by unit and then by byte, so searching with byte 0 lands on the first pair of the
    // unit. When two bytes decode to the same unit, the lower byte wins.
    auto it = std::lower_bound(pairs.begin(), end, std::make_pair(unit, uint8_t{0}));
    return (it != end && it->first == unit) ? it->second : -1;
  }
};

const ReverseTable& GetReverseTable(size_t index) {
  // Built on first use; function-local statics are initialised thread-safely.
  static const auto* tables = [] {
    // The array has 16 slots, so kSingleByteCodePageCount must stay at or below 16. It is never
    // deleted, so the references handed out stay valid until the process ends.
    auto* all = new std::array<const ReverseTable*, 16>{};
    for (size_t i = 0; i < kSingleByteCodePageCount; ++i) {
      (*all)[i] = new ReverseTable(kSingleByteCodePages[i].to_unicode);
    }
    return all;
  }();
  return *(*tables)[index];
}

size_t Utf8ToWide(const unsigned char* s, size_t n, char16_t* dst, size_t cap) {
  size_t out = 0;
  // Checks for room before it writes, so a surrogate pair is stored whole or not at all. U+1F600
  // leaves 0xF600 after the subtraction and becomes D83D DE00.
  auto put = [&](char32_t c) -> bool {
    if (c >= 0x10000) {
      if (out + 2 > cap) return false;
      c -= 0x10000;
      dst[out++] = static_cast<char16_t>(0xD800 + (c >> 10));
      dst[out++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      if (out + 1 > cap) return false;
      dst[out++] = static_cast<char16_t>(c);
    }
    return true;
  };
  size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      if (!put(b)) return 0;
      ++i;
      continue;
    }
    int extra;
    char32_t c;
    char32_t min;
    // C0 and C1 could only start overlong forms of ASCII, and bytes above F4 would pass U+10FFFF,
    // so they are replaced one by one below.
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3, c = b & 0x07, min = 0x10000;
    } else {
      if (!put(kReplacement)) return 0;
      ++i;
      continue;
    }
    // Consume continuation bytes as long as they fit; a broken sequence
    // becomes one replacement character for its valid prefix.
    size_t j = i + 1;
    int got = 0;
    while (got < extra && j < n && (s[j] & 0xC0) == 0x80) {
      c = (c << 6) | (s[j] & 0x3F);
      ++j;
      ++got;
    }
    // The minimum catches overlong forms: E0 80 80 decodes to 0, below 0x800, and the three bytes
    // become one U+FFFD.
    bool valid = got == extra && c >= min && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    if (!put(valid ? c : kReplacement)) return 0;
    // The byte that broke a sequence is not consumed: E2 82 41 gives U+FFFD and then 'A'.
    i = j;
  }
  return out;
}

size_t WideToUtf8(const char16_t* s, size_t n, char* dst, size_t cap) {
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    size_t len = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (out + len > cap) return 0;
    switch (len) {
      case 1:
        dst[out++] = static_cast<char>(c);
        break;
      case 2:
        dst[out++] = static_cast<char>(0xC0 | (c >> 6));
        dst[out++] = static_cast<char>(0x80 | (c & 0x3F));
        break;
      case 3:
        dst[out++] = static_cast<char>(0xE0 | (c >> 12));
        dst[out++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        dst[out++] = static_cast<char>(0x80 | (c & 0x3F));
        break;
      default:
        dst[out++] = static_cast<char>(0xF0 | (c >> 18));
        dst[out++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        dst[out++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        dst[out++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

uint64_t ResolveCodePage(uint64_t code_page) {
  return code_page <= 1 ? kCodePageUtf8 : code_page;
}

bool IsSupportedCodePage(uint64_t code_page) {
  code_page = ResolveCodePage(code_page);
  return code_page == kCodePageUtf8 || FindTable(code_page) != nullptr;
}

size_t MultiByteToWide(uint64_t code_page, const char* src, size_t n, char16_t* dst,
                       size_t dst_cap) {
  code_page = ResolveCodePage(code_page);
  const auto* bytes = reinterpret_cast<const unsigned char*>(src);
  if (code_page == kCodePageUtf8) return Utf8ToWide(bytes, n, dst, dst_cap);
  const char16_t* table = FindTable(code_page);
  // Each byte gives exactly one unit, so one check covers the whole loop.
  if (table == nullptr || n > dst_cap) return 0;
  for (size_t i = 0; i < n; ++i) dst[i] = table[bytes[i]];
  return n;
}

size_t WideToMultiByte(uint64_t code_page, const char16_t* src, size_t n, char* dst,
                       size_t dst_cap) {
  code_page = ResolveCodePage(code_page);
  if (code_page == kCodePageUtf8) return WideToUtf8(src, n, dst, dst_cap);
  int index = FindTableIndex(code_page);
  if (index < 0 || n > dst_cap) return 0;
  const ReverseTable& reverse = GetReverseTable(static_cast<size_t>(index));
  for (size_t i = 0; i < n; ++i) {
    char16_t u = src[i];
    // Units below 0x80 are written as they are, without a look at the table. Units are looked up
    // one at a time, so a surrogate pair takes two output bytes.
    int b = u < 0x80 ? u : reverse.Find(u);
    dst[i] = b < 0 ? kDefaultChar : static_cast<char>(b);
  }
  return n;
}

}  // namespace platform
