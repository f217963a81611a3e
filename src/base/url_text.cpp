/*
 * Converts text to and from percent escapes, either byte by byte or over UTF-16 units with the
 * longer %u form. The encoders size the result for the worst case, write through a raw pointer and
 * let Finish cut it to what was written. UrlDecodeStr hands a text with "%u" in it to
 * UrlDecode16Str, which collects units in a temporary buffer. An empty result can mean empty input
 * or a failed allocation.
 */
#include "base/url_text.h"

#include <cstring>
#include <utility>

#include "base/bm_alloc.h"
#include "base/bm_wide_str.h"
#include "base/char_tables.h"
#include "base/hex_digits.h"

namespace {

bool PassesUnencoded(uint8_t c) { return IsLetterOrDigitByte(c) || c == '_'; }

// Writes '%' ("%u" for four digits) and value in upper-case hex digits.
char* WriteEscape(char* out, uint32_t value, int hex_digits) {
  *out++ = '%';
  if (hex_digits == 4) *out++ = 'u';
  // Takes four bits at a time from the top: 0x2F gives 2, then F.
  for (int i = hex_digits - 1; i >= 0; --i) *out++ = kHexDigits[(value >> (4 * i)) & 15];
  return out;
}

BmStr Finish(BmStr* s, const char* end) {
  (void)s->SetLength(static_cast<uint64_t>(end - s->data));  // shrinking cannot fail
  return std::move(*s);
}

}  // namespace

BmStr UrlEncodeStr(const BmStr& text) {
  BmStr out;
  // Three bytes of room per input byte: "a b" reserves 9 and ends as the 5 of "a%20b".
  if (text.IsEmpty() || out.SetLength(3 * text.length) != 0) return BmStr();
  char* w = out.data;
  for (uint64_t i = 0; i < text.length; ++i) {
    auto c = static_cast<uint8_t>(text.data[i]);
    if (PassesUnencoded(c)) {
      *w++ = static_cast<char>(c);
    } else {
      w = WriteEscape(w, c, 2);
    }
  }
  return Finish(&out, w);
}

BmStr UrlEncode16Str(const BmStr& text) {
  BmWideStr wide(text);
  size_t n = wide.Length();
  BmStr out;
  // A unit grows to at most the six characters of %uXXXX.
  if (n == 0 || out.SetLength(6 * n) != 0) return BmStr();
  char* w = out.data;
  for (size_t i = 0; i < n; ++i) {
    char16_t u = wide.text[i];
    if (u > 127) {
      w = WriteEscape(w, u, 4);
    } else if (PassesUnencoded(static_cast<uint8_t>(u))) {
      *w++ = static_cast<char>(u);
    } else {
      w = WriteEscape(w, u, 2);
    }
  }
  return Finish(&out, w);
}

BmStr UrlDecodeStr(const BmStr& text) {
  if (strstr(text.Text(), "%u") != nullptr) return UrlDecode16Str(text);
  BmStr out;
  if (text.IsEmpty() || out.SetLength(text.length) != 0) return BmStr();
  const auto* p = reinterpret_cast<const uint8_t*>(text.data);
  char* w = out.data;
  // The terminator stops every look-ahead, so p[i + 2] is read only after
  // p[i + 1] proved to be a digit.
  for (uint64_t i = 0; i < text.length; ++i) {
    int hi, lo;
    // For "%41" hi is 4 and lo is 1, giving 65, an 'A'; the loop's own step passes the third byte.
    if (p[i] == '%' && (hi = HexValue(p[i + 1])) >= 0 && (lo = HexValue(p[i + 2])) >= 0) {
      if (hi == 0 && lo == 0) break;
      *w++ = static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      *w++ = static_cast<char>(p[i]);
    }
  }
  return Finish(&out, w);
}

BmStr UrlDecode16Str(const BmStr& text) {
  // Each step consumes at least one byte and stores one unit, so length units plus a terminator
  // suffice.
  auto* units = static_cast<char16_t*>(BmAlloc((text.length + 1) * sizeof(char16_t)));
  if (units == nullptr) return BmStr();
  const auto* p = reinterpret_cast<const uint8_t*>(text.Text());
  size_t n = 0;
  for (uint64_t i = 0; i < text.length; ++i) {
    int d[4];
    if (p[i] == '%' && p[i + 1] == 'u' && (d[0] = HexValue(p[i + 2])) >= 0 &&
        (d[1] = HexValue(p[i + 3])) >= 0 && (d[2] = HexValue(p[i + 4])) >= 0 &&
        (d[3] = HexValue(p[i + 5])) >= 0) {
      // For "%u0416" the digits 0, 4, 1, 6 combine to 0x0416; with the loop's own step six bytes
      // are consumed.
      units[n++] = static_cast<char16_t>(d[0] << 12 | d[1] << 8 | d[2] << 4 | d[3]);
      i += 5;
    } else if (p[i] == '%' && (d[0] = HexValue(p[i + 1])) >= 0 &&
               (d[1] = HexValue(p[i + 2])) >= 0) {
      int byte = d[0] * 16 + d[1];
      units[n++] = byte < 0x80 ? static_cast<char16_t>(byte) : u'?';
      i += 2;
    } else {
      units[n++] = p[i] < 0x80 ? p[i] : u'?';
    }
  }
  units[n] = 0;  // a decoded zero unit ends the text earlier
  BmStr out = BmStr::FromWide(units);
  BmFree(units);
  return out;
}
