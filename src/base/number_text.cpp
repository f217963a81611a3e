/*
 * Converts integers, reals, IPv4 addresses and colours to text, and parses such text back. Integer
 * output meets in FormatUInt, which hands its digits to GroupThousandsWithSpaces when grouping is
 * asked; FormatReal applies the same grouping to its trimmed text. ParseUInt64 is the decimal
 * parser behind ParseIntOrHex and the branch of ParseInt64 without a minus sign. The shared state
 * is RealPrecision, which FormatReal reads when its caller passes -1. FormatUInt and FormatReal
 * answer an empty string when they cannot get memory.
 */
#include "base/number_text.h"

#include <cstdio>
#include <cstring>

#include "base/bm_alloc.h"
#include "base/char_tables.h"
#include "base/hex_digits.h"
#include "base/raise_error.h"
#include "base/str_view.h"
#include "platform/system_colors.h"

int32_t RealPrecision = 6;

namespace {

// Longest "%.*f" text worth producing: a double has at most 309 integer
// digits and 1074 decimals, and every decimal past those is a '0' that is
// stripped again.
constexpr int32_t kMaxRealPrecision = 1100;
// Applied last, after trimming and grouping. The largest double takes 309 digits, 102 blanks and a
// sign, 412 bytes, so the cut can only drop decimals.
constexpr uint64_t kMaxRealText = 511;

// Blanks that GroupThousandsWithSpaces adds to an integer part of n digits.
uint64_t GroupBlanks(uint64_t n) { return n == 0 ? 0 : (n - 1) / 3; }

// Fills from the right, so leading zeros come by themselves: 0x12 with 8 digits gives "00000012".
// digits must not exceed 16, the size of buf.
BmStr FormatHex(uint64_t value, int digits) {
  char buf[16];
  for (int i = digits - 1; i >= 0; --i, value >>= 4) buf[i] = kHexDigits[value & 15];
  return FromBytes(buf, digits);
}

}  // namespace

void SetRealPrecisionSetting(const char* value) {
  if (value == nullptr || value[0] == 0) return;
  int64_t n = 0;
  for (const char* p = value; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return;
    // Past the cap n stops growing, so a long setting cannot overflow it, yet the loop still
    // checks the remaining bytes for non-digits.
    if (n <= kMaxRealPrecision) n = n * 10 + (*p - '0');
  }
  RealPrecision = static_cast<int32_t>(n > kMaxRealPrecision ? kMaxRealPrecision : n);
}

void GroupThousandsWithSpaces(char* text) {
  char* p = text[0] == '-' ? text + 1 : text;
  size_t digits = strcspn(p, ".");
  size_t total = strlen(p);
  size_t blanks = GroupBlanks(digits);
  if (blanks == 0) return;
  // Fraction and terminator move right by the number of blanks; the digits
  // are then laid out from the right.
  memmove(p + digits + blanks, p + digits, total - digits + 1);
  // Works in place because out never writes left of the digit being read. "1234567" gets 2 blanks:
  // the terminator moves from 7 to 9, then 567, a blank, 234, a blank and 1 are laid down.
  char* out = p + digits + blanks;
  for (size_t i = 0; i < digits; ++i) {
    *--out = p[digits - 1 - i];
    // The second test keeps a blank from landing before the first digit when the digit count is a
    // multiple of three.
    if (i % 3 == 2 && i + 1 < digits) *--out = ' ';
  }
}

BmStr FormatUInt(uint64_t value, uint32_t min_width, bool group) {
  char digits[20];
  int n = 0;
  do {
    digits[19 - n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  // Padding zeros are grouped like other digits: 42 with width 5 becomes "00042", then "00 042".
  uint64_t len = static_cast<uint64_t>(n) > min_width ? n : min_width;
  // Sized for the padded and grouped text, whatever width the caller asks.
  uint64_t size = len + (group ? GroupBlanks(len) : 0);
  BmStr s;
  if (s.SetLength(size) != 0) return BmStr();
  memset(s.data, '0', len - n);
  memcpy(s.data + len - n, digits + 20 - n, n);
  // GroupThousandsWithSpaces finds the end with strlen, so the ungrouped text needs its own
  // terminator although s is already sized for the blanks.
  s.data[len] = 0;
  if (group) GroupThousandsWithSpaces(s.data);
  return s;
}

BmStr UIntToStr(uint64_t value, uint32_t min_width, bool group) {
  return FormatUInt(value, min_width, group);
}

BmStr Int64ToStr(int64_t value) {
  if (value >= 0) return FormatUInt(static_cast<uint64_t>(value));
  // The magnitude of the most negative value is taken in unsigned arithmetic.
  BmStr digits = FormatUInt(0 - static_cast<uint64_t>(value));
  return StrConcatText("-", digits);
}

BmStr FormatHex32(uint32_t value) { return FormatHex(value, 8); }
BmStr FormatHex64(uint64_t value) { return FormatHex(value, 16); }

BmStr FormatReal(double value, int32_t precision, bool group) {
  if (precision == -1) precision = RealPrecision;
  if (precision > kMaxRealPrecision) precision = kMaxRealPrecision;
  int needed = snprintf(nullptr, 0, "%.*f", precision, value);
  if (needed < 0) return BmStr();
  // Work area for the text and its grouping blanks.
  uint64_t cap = static_cast<uint64_t>(needed) + GroupBlanks(needed) + 1;
  // The blanks are counted from the whole length, sign and decimals included, so the block holds
  // at least what grouping needs.
  auto* buf = static_cast<char*>(BmAlloc(cap));
  if (buf == nullptr) return BmStr();
  snprintf(buf, cap, "%.*f", precision, value);
  // Zeros are stripped only when there is a point, so "100" keeps its own; "1234.500000" becomes
  // "1234.5" and "2.000000" loses the point too.
  if (strchr(buf, '.') != nullptr) {
    size_t n = strlen(buf);
    while (n > 0 && buf[n - 1] == '0') --n;
    if (n > 0 && buf[n - 1] == '.') --n;
    buf[n] = 0;
  }
  if (group) GroupThousandsWithSpaces(buf);
  size_t n = strlen(buf);
  BmStr s = FromBytes(buf, n > kMaxRealText ? kMaxRealText : n);
  BmFree(buf);
  return s;
}

BmStr FormatIPv4(uint32_t address) {
  char buf[16];
  int n = snprintf(buf, sizeof buf, "%u.%u.%u.%u", address >> 24, (address >> 16) & 255,
                   (address >> 8) & 255, address & 255);
  return FromBytes(buf, n);
}

// Red comes first and no '#' is written: 0x563412 gives "123456".
BmStr FormatHexColor(uint32_t color) {
  char buf[6];
  for (int i = 0; i < 3; ++i) {
    uint32_t channel = (color >> (8 * i)) & 255;
    buf[2 * i] = kHexDigits[channel >> 4];
    buf[2 * i + 1] = kHexDigits[channel & 15];
  }
  return FromBytes(buf, 6);
}

BmStr FormatRgbColor(uint32_t color) {
  char buf[12];
  int n =
      snprintf(buf, sizeof buf, "%u,%u,%u", color & 255, (color >> 8) & 255, (color >> 16) & 255);
  return FromBytes(buf, n);
}

int ParseUInt64(const BmStr& text, uint64_t* value) {
  if (text.IsEmpty()) return 13;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data);
  uint64_t v = 0;
  uint64_t i = 0;
  for (; i < text.length && IsDigitByte(p[i]); ++i) v = v * 10 + (p[i] - '0');
  *value = v;
  return i == text.length ? 0 : 13;
}

// On bad input the branches differ: "12x" leaves 12 in *value, "-12x" leaves *value as it was.
// Negating in unsigned arithmetic lets "-9223372036854775808" come out exact.
int BmStr::ParseInt64(int64_t* value) const {
  if (length == 0 || data[0] != '-') {
    uint64_t v = 0;
    int status = ParseUInt64(*this, &v);
    if (length != 0) *value = static_cast<int64_t>(v);
    return status;
  }
  if (length == 1) return 13;
  uint64_t v = 0;
  for (uint64_t i = 1; i < length; ++i) {
    auto c = static_cast<uint8_t>(data[i]);
    if (!IsDigitByte(c)) return 13;
    v = v * 10 + (c - '0');
  }
  *value = static_cast<int64_t>(0 - v);
  return 0;
}

// "1g" stores 1 and still returns 13; without a leading hex digit nothing is stored.
int BmStr::ParseHex(uint64_t* value) const {
  uint64_t v = 0;
  uint64_t i = 0;
  for (; i < length; ++i) {
    int d = HexValue(static_cast<uint8_t>(data[i]));
    if (d < 0) break;
    v = v * 16 + d;
  }
  if (i == 0) return 13;
  *value = v;
  return i == length ? 0 : 13;
}

int BmStr::ParseIntOrHex(uint64_t* value) const {
  // A bare "0x" leaves rest empty, which ParseHex answers with 13.
  if (length >= 2 && data[0] == '0' && data[1] == 'x') {
    BmStr rest;
    if (rest.AssignBytes(data + 2, length - 2) != 0) return 5;
    return rest.ParseHex(value);
  }
  return ParseUInt64(*this, value);
}

int BmStr::ParseIPv4(uint32_t* address) const {
  unsigned long long n[4];
  if (sscanf(Text(), "%llu.%llu.%llu.%llu", &n[0], &n[1], &n[2], &n[3]) != 4) return 13;
  for (unsigned long long part : n) {
    if (part >= 256) return 13;
  }
  if (!IsDigitByte(static_cast<uint8_t>(data[length - 1]))) return 13;
  *address = static_cast<uint32_t>(n[0] << 24 | n[1] << 16 | n[2] << 8 | n[3]);
  return 0;
}

int ParseColor(const BmStr& text, uint32_t* color) {
  const char* s = text.Text();
  if (s[0] == '#') {
    if (text.length != 7) return 13;
    uint32_t value = 0;
    for (int i = 0; i < 3; ++i) {
      int hi = HexValue(static_cast<uint8_t>(s[1 + 2 * i]));
      int lo = HexValue(static_cast<uint8_t>(s[2 + 2 * i]));
      if (hi < 0 || lo < 0) return 13;
      // The first pair is red and lands in the low byte: "#ff8000" gives 0x0080FF.
      value |= static_cast<uint32_t>(hi * 16 + lo) << (8 * i);
    }
    *color = value;
    return 0;
  }
  if (strcmp(s, "black") == 0) {
    *color = 0;
    return 0;
  }
  if (strcmp(s, "white") == 0) {
    *color = 0xFFFFFF;
    return 0;
  }
  if (strncmp(s, "sys-", 4) == 0) {
    if (strcmp(s, "sys-bk-ctrl") == 0) {
      *color = platform::GetSystemColor(platform::SystemColor::kWindow);
    } else if (strcmp(s, "sys-bk-panel") == 0) {
      *color = platform::GetSystemColor(platform::SystemColor::kButtonFace);
    } else {
      return RaiseError("Invalid system color");
    }
    return 0;
  }
  unsigned long long r, g, b;
  // A blank in the format matches any run of blanks, none included, so the "1,2,3" form of
  // FormatRgbColor is read as well.
  if (sscanf(s, "%llu, %llu, %llu", &r, &g, &b) != 3 || r > 255 || g > 255 || b > 255) return 13;
  *color = static_cast<uint32_t>(r | g << 8 | b << 16);
  return 0;
}
