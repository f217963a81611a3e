/*
 * Converts integer element values between text and 64 bits. The lenient parser only cleans its
 * text and passes it to the strict one, which handles negative text itself and range-checks the
 * rest before the base parser, whose digit reading would wrap.
 */
#include "elements/integer_text.h"

#include "base/number_text.h"
#include "util/xml_writer.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when the text's value fits 64 bits (or the text is malformed, which
// the parser then refuses).
bool FitsUInt64(const char* text, uint64_t length) {
  if (length >= 2 && text[0] == '0' && text[1] == 'x') {
    uint64_t i = 2;
    while (i < length && text[i] == '0') ++i;
    // Leading zeros carry no value, and sixteen hexadecimal digits fill 64 bits: "0x00" followed
    // by sixteen digits still fits.
    return length - i <= 16;
  }
  uint64_t value = 0;
  // Stops at the first non-digit. 18446744073709551616 fails on its last digit, when adding 6 to
  // 18446744073709551610 overflows.
  for (uint64_t i = 0; i < length && IsDigit(text[i]); ++i) {
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<uint64_t>(text[i] - '0'), &value)) {
      return false;
    }
  }
  return true;
}

// "-" and decimal digits whose magnitude is at most 2^63.
int ParseNegativeText(const BmStr& text, uint64_t* value) {
  constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;
  if (text.length < 2) return 13;
  uint64_t magnitude = 0;
  for (uint64_t i = 1; i < text.length; ++i) {
    if (!IsDigit(text.data[i])) return 13;
    // The limit is tested at each digit, and value is written only after the loop, so a refused
    // text leaves it unchanged.
    if (__builtin_mul_overflow(magnitude, 10u, &magnitude) ||
        __builtin_add_overflow(magnitude, static_cast<uint64_t>(text.data[i] - '0'), &magnitude) ||
        magnitude > kMaxMagnitude) {
      return 13;
    }
  }
  *value = uint64_t{0} - magnitude;
  return 0;
}

}  // namespace

int ParseElemIntegerText(const BmStr& text, uint64_t* value) {
  if (text.length > 0 && text.data[0] == '-') return ParseNegativeText(text, value);
  if (!FitsUInt64(text.Text(), text.length)) return 13;
  return ParseXmlIntegerText(text, value);
}

BmStr FormatElemIntegerText(int64_t value, bool is_id, bool force_decimal) {
  if (value < 0 && !is_id) {
    // Negating as unsigned keeps the lowest value defined: -2^63 gives the magnitude
    // 9223372036854775808.
    return StrConcatText("-", FormatUInt(uint64_t{0} - static_cast<uint64_t>(value)));
  }
  return FormatXmlInteger(static_cast<uint64_t>(value), force_decimal ? 1 : 2);
}

int ParseLenientIntegerText(const BmStr& text, uint64_t* value) {
  if (text.length > 0 && text.data[0] == '-') return 13;
  constexpr uint64_t kMaxShortText = 31;
  char short_text[kMaxShortText];
  uint64_t n = 0;
  for (uint64_t i = 0; i < text.length && n < kMaxShortText; ++i) {
    char c = text.data[i];
    if (c == ',' || c == '.') break;
    // Blanks take no room in the buffer, so the limit counts kept characters: "1 234,5" becomes
    // "1234".
    if (c != ' ') short_text[n++] = c;
  }
  BmStr cut;
  if (cut.AssignBytes(short_text, n) != 0) return 5;
  return ParseElemIntegerText(cut, value);
}
