/*
 * Pins down the text that the number, address, colour and URL conversions produce and the statuses
 * their parsers return. Most tests are tables of cases: a formatter's result passes through
 * StrBytes and is compared with literal text, while a parser must return 0 or 13 and leave a
 * particular value in its output. What a failed parse does to that output differs between parsers,
 * so the tests check the output as well as the status. Two pieces of shared state matter:
 * RealPrecision, which one test saves and restores, and the text state that ScopedTextState sets
 * for URL tests.
 */
#include "base/number_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "base/raise_error.h"
#include "base/url_text.h"
#include "text_bytes.h"
#include "text_state.h"

namespace {

// The width is a minimum number of digits, filled with zeros before the groups are split: 5 at
// width 4 becomes 0005 and then "0 005". A value longer than its width is not cut.
TEST(NumberTextTest, FormatUInt) {
  struct Case {
    uint64_t value;
    uint32_t width;
    bool group;
    const char* text;
  } cases[] = {
      {0, 0, false, "0"},
      {0, 3, false, "000"},
      {1234567, 0, true, "1 234 567"},
      {5, 4, true, "0 005"},
      {123, 0, true, "123"},
      {1000, 0, true, "1 000"},
      {UINT64_MAX, 0, false, "18446744073709551615"},
      {UINT64_MAX, 0, true, "18 446 744 073 709 551 615"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrBytes(FormatUInt(c.value, c.width, c.group)), c.text);
  }
  EXPECT_EQ(StrBytes(UIntToStr(42, 3)), "042");
}

TEST(NumberTextTest, WideGroupedWidthsFitTheirArea) {
  // A script may ask for any width; 200 digits need 66 blanks.
  BmStr s = FormatUInt(7, 200, true);
  ASSERT_EQ(s.length, 266u);
  EXPECT_EQ(s.data[s.length - 1], '7');
  EXPECT_EQ(std::string(s.data, 4), "00 0");  // 200 = 2 + 66 groups of 3

  // The value is exact in binary, so its decimals after .25 are all zeros, and trailing zeros are
  // dropped even when 200 decimals are asked for.
  BmStr real = FormatReal(-12345678.25, 200, true);
  EXPECT_EQ(StrBytes(real), "-12 345 678.25");
  BmStr huge = FormatReal(1e300, 200, true);  // 301 digits and 100 blanks
  EXPECT_EQ(huge.length, 401u);
  EXPECT_EQ(std::string(huge.data, 9), "1 000 000");
  BmStr tiny = FormatReal(4.9406564584124654e-324, 2000, true);  // 1074 decimals
  EXPECT_EQ(tiny.length, 511u);                                  // limited, not overrun
  EXPECT_EQ(std::string(tiny.data, 4), "0.00");
}

TEST(NumberTextTest, Int64AndHex) {
  // The magnitude of INT64_MIN is 2^63, one more than an int64_t can hold, so negating the value
  // in its own type would overflow.
  EXPECT_EQ(StrBytes(Int64ToStr(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(StrBytes(Int64ToStr(-5)), "-5");
  EXPECT_EQ(StrBytes(Int64ToStr(77)), "77");
  EXPECT_EQ(StrBytes(FormatHex32(0xBEEF)), "0000BEEF");
  EXPECT_EQ(StrBytes(FormatHex64(0x0123456789ABCDEFull)), "0123456789ABCDEF");
}

// Precision is the largest number of decimals, not a fixed one: 2.5 at 3 stays "2.5", and 3.0 at 3
// loses its point too. 0.125 is an exact tie, which goes to the even digit and gives 0.12.
TEST(NumberTextTest, FormatReal) {
  struct Case {
    double value;
    int32_t precision;
    bool group;
    const char* text;
  } cases[] = {
      {1.0, -1, false, "1"},        {2.5, 3, false, "2.5"},
      {3.0, 3, false, "3"},         {-1234.5, 1, true, "-1 234.5"},
      {1234.0, 0, true, "1 234"},   {0.125, 2, false, "0.12"},  // the C library's rounding
      {1.0 / 0.0, 2, false, "inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrBytes(FormatReal(c.value, c.precision, c.group)), c.text);
  }
}

TEST(NumberTextTest, RealPrecisionSetting) {
  // The setting is global. The checks below are EXPECT and not ASSERT, so a failure still reaches
  // the line that restores it.
  int32_t saved = RealPrecision;
  SetRealPrecisionSetting("2");
  EXPECT_EQ(StrBytes(FormatReal(3.14159)), "3.14");
  SetRealPrecisionSetting("2x");  // not digits only: ignored
  SetRealPrecisionSetting("");
  EXPECT_EQ(RealPrecision, 2);
  RealPrecision = saved;
}

TEST(NumberTextTest, AddressesAndColours) {
  EXPECT_EQ(StrBytes(FormatIPv4(0x0A000001)), "10.0.0.1");
  // A colour keeps red in its lowest byte, so its hex text runs in the opposite order to the
  // number: 0x1E140A is red 0x0A, green 0x14, blue 0x1E, or 10,20,30.
  EXPECT_EQ(StrBytes(FormatHexColor(0x0000FF)), "FF0000");
  EXPECT_EQ(StrBytes(FormatRgbColor(0x0000FF)), "255,0,0");
  EXPECT_EQ(StrBytes(FormatRgbColor(0x1E140A)), "10,20,30");
}

TEST(NumberTextTest, ParseIntegers) {
  uint64_t u = 99;
  // Empty text leaves the output alone, but any other failure stores the digits read so far: 12
  // for "12a" and 0 for "x1". Callers must look at the status before the value.
  EXPECT_EQ(ParseUInt64(S(""), &u), 13);
  EXPECT_EQ(u, 99u);
  EXPECT_EQ(ParseUInt64(S("12a"), &u), 13);
  EXPECT_EQ(u, 12u);
  EXPECT_EQ(ParseUInt64(S("x1"), &u), 13);
  EXPECT_EQ(u, 0u);
  EXPECT_EQ(ParseUInt64(S("18446744073709551616"), &u), 0);  // modulo 2^64
  EXPECT_EQ(u, 0u);

  int64_t i = 7;
  EXPECT_EQ(S("-42").ParseInt64(&i), 0);
  EXPECT_EQ(i, -42);
  EXPECT_EQ(S("-").ParseInt64(&i), 13);
  EXPECT_EQ(S("-4x").ParseInt64(&i), 13);
  // Unlike ParseUInt64, the signed parser writes its output only on success.
  EXPECT_EQ(i, -42);  // untouched on failure
  EXPECT_EQ(S("42").ParseInt64(&i), 0);
  EXPECT_EQ(i, 42);

  uint64_t h = 5;
  // With no leading hex digit the output stays as it was; with some, as in "fFz", their value is
  // stored although the status is 13.
  EXPECT_EQ(S("g").ParseHex(&h), 13);
  EXPECT_EQ(h, 5u);
  EXPECT_EQ(S("fFz").ParseHex(&h), 13);
  EXPECT_EQ(h, 0xFFu);
  // Only a lower-case 0x selects hex, and at least one digit must follow it. Without the prefix
  // the text is decimal, so "31" is 31 and not 0x31.
  EXPECT_EQ(S("0x1F").ParseIntOrHex(&h), 0);
  EXPECT_EQ(h, 0x1Fu);
  EXPECT_EQ(S("0x").ParseIntOrHex(&h), 13);
  EXPECT_EQ(S("0X1F").ParseIntOrHex(&h), 13);
  EXPECT_EQ(S("31").ParseIntOrHex(&h), 0);
  EXPECT_EQ(h, 31u);
}

// Blanks before a part are accepted, but a trailing dot or other text is not. The address starts
// at 0, so a failed case also shows that no partial address was left behind.
TEST(NumberTextTest, ParseIPv4) {
  struct Case {
    const char* text;
    int status;
    uint32_t address;
  } cases[] = {
      {"10.0.0.1", 0, 0x0A000001},
      {" 192. 168.1.2", 0, 0xC0A80102},
      {"10.0.0.256", 13, 0},
      {"10.0.0.1.", 13, 0},
      {"10.0.0", 13, 0},
      {"10.0.0.1x", 13, 0},
      {"", 13, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t a = 0;
    EXPECT_EQ(S(c.text).ParseIPv4(&a), c.status);
    EXPECT_EQ(a, c.address);
  }
}

// The text gives red first while the number keeps it lowest, so "#FF0000" becomes 0x0000FF.
// Exactly six digits are needed, and colour names are case-sensitive.
TEST(NumberTextTest, ParseColor) {
  struct Case {
    const char* text;
    int status;
    uint32_t color;
  } cases[] = {
      {"#00ff00", 0, 0x00FF00},
      {"#FF0000", 0, 0x0000FF},
      {"#00ff0", 13, 0},
      {"#00ff0g", 13, 0},
      {"black", 0, 0},
      {"Black", 13, 0},
      {"white", 0, 0xFFFFFF},
      {"10, 20, 30", 0, 0x1E140A},
      {"10,20,30", 0, 0x1E140A},
      {"10, 20, 256", 13, 0},
      {"10, 20", 13, 0},
      {"sys-bk-ctrl", 0, 0xFFFFFF},
      {"sys-bk-panel", 0, 0xF0F0F0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t color = 0;
    EXPECT_EQ(ParseColor(S(c.text), &color), c.status);
    EXPECT_EQ(color, c.color);
  }
  uint32_t color = 0;
  // An unknown name after "sys-" raises an error with a message and returns 8, where other bad
  // colours just return 13.
  EXPECT_EQ(ParseColor(S("sys-x"), &color), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Invalid system color");
}

TEST(UrlTextTest, Encode) {
  EXPECT_EQ(StrBytes(UrlEncodeStr(S("a b-c.d_9"))), "a%20b%2Dc%2Ed_9");
  EXPECT_EQ(StrBytes(UrlEncodeStr(S("\xC3\xA9"))), "%C3%A9");
  // The two bytes D0 96 are one character, U+0416, and give a single %u unit; UrlEncodeStr escapes
  // byte by byte instead, as in the case above.
  ScopedTextState state(65001, false, false);
  EXPECT_EQ(StrBytes(UrlEncode16Str(S("\xD0\x96 x"))), "%u0416%20x");
}

// Malformed escapes stay as they are, '+' is not turned into a blank, and an escaped zero ends the
// result, so "ab%00cd" gives "ab".
TEST(UrlTextTest, Decode) {
  ScopedTextState state(65001, false, false);
  struct Case {
    const char* text;
    const char* decoded;
  } cases[] = {
      {"a%2fb", "a/b"},
      {"%zz+", "%zz+"},
      {"ab%00cd", "ab"},
      {"%4", "%4"},
      {"x%u0041y", "xAy"},
      {"%u0416%41%e9",
       "\xD0\x96"
       "A?"},  // %u form: bytes from 0x80 read as '?'
      {"a%u0000b", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrBytes(UrlDecodeStr(S(c.text))), c.decoded);
  }
  // Round trip through both encodings.
  BmStr text = S("\xD0\x9F\xD1\x80\xD0\xB8 & co/");
  EXPECT_EQ(StrBytes(UrlDecodeStr(UrlEncodeStr(text))), StrBytes(text));
  EXPECT_EQ(StrBytes(UrlDecodeStr(UrlEncode16Str(text))), StrBytes(text));
}

}  // namespace
