// The value encoding of rows and index keys, byte by byte.
#include "xdb/xdb_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/bm_block.h"
#include "base/date_time.h"
#include "base/number_text.h"
#include "support/variant_values.h"

namespace {

// Two digits for each byte, the high half first, so the byte 44 becomes "2c".
std::string Hex(const BmBlock& block) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint64_t i = 0; i < block.size; ++i) {
    out += digits[block.data[i] >> 4];
    out += digits[block.data[i] & 15];
  }
  return out;
}

// Writes a value and reads it back. Bytes left over after a successful read give status -1, so a
// reader that takes fewer bytes than the writer made also fails.
BmVariant RoundTrip(const BmVariant& value, int* status) {
  BmBlock block;
  BmVariant out;
  *status = WriteXdbValue(&block, value, false, false);
  if (*status != 0) return out;
  XdbByteReader in(block.data, block.size);
  *status = ReadXdbValue(&in, &out, nullptr, nullptr);
  if (*status == 0 && in.left() != 0) *status = -1;
  return out;
}

BmVariant DateValue(const DateTime& date) {
  BmVariant value;
  value.SetDate(date);
  return value;
}

// The first byte is the type code. Codes 4, 5, 6 and 7 are followed by 1, 2, 4 and 8 bytes,
// highest first: 255 is 04 ff and 256 is 05 01 00. A negative number takes all 8 bytes. The empty
// string, the booleans and null are a code alone.
TEST(XdbValueTest, IntegersAndStringsTakeTheShortestWidth) {
  struct Case {
    BmVariant value;
    const char* hex;
  } cases[] = {
      {IntValue(255), "04ff"},
      {IntValue(256), "050100"},
      {IntValue(65536), "0600010000"},
      {IntValue(4294967296), "070000000100000000"},
      {IntValue(-1), "07ffffffffffffffff"},
      {StrValue(""), "0a"},
      {BoolValue(false), "0b"},
      {BoolValue(true), "0c"},
      {NullValue(), "00"},
      {BmVariant(), "00"},
      {RealValue(3.0), "0403"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    BmBlock block;
    ASSERT_EQ(WriteXdbValue(&block, c.value, false, false), 0);
    EXPECT_EQ(Hex(block), c.hex);
    int status = 0;
    BmVariant back = RoundTrip(c.value, &status);
    ASSERT_EQ(status, 0);
    // Two kinds change on the way: undefined is written with the code of null, and a whole real
    // such as 3.0 is written as an integer, so neither can come back as it was.
    if (c.value.kind == kKindUndefined) {
      EXPECT_EQ(back.kind, kKindNull);
    } else if (c.value.kind == kKindReal) {
      EXPECT_EQ(back.kind, kKindInteger);
      EXPECT_EQ(back.integer, 3);
    } else {
      EXPECT_TRUE(back.Equals(c.value));
      EXPECT_EQ(back.kind, c.value.kind);
    }
  }
}

TEST(XdbValueTest, LongStringsAndFlags) {
  std::string text(300, 'x');
  BmBlock block;
  ASSERT_EQ(WriteXdbValue(&block, StrValue(text.c_str()), true, true), 0);
  // The first byte a2 is 80 + 20 + 2: two flag bits above the code. The length 300 follows as 01
  // 2c, in two bytes.
  EXPECT_EQ(Hex(block).substr(0, 6), "a2012c");  // code 2, fields, attribute
  XdbByteReader in(block.data, block.size);
  BmVariant back;
  bool fields = false;
  bool attribute = false;
  ASSERT_EQ(ReadXdbValue(&in, &back, &fields, &attribute), 0);
  EXPECT_TRUE(fields);
  EXPECT_TRUE(attribute);
  EXPECT_EQ(TextOf(back.text), text);

  BmBlock big;
  std::string huge(70000, 'y');
  ASSERT_EQ(WriteXdbValue(&big, StrValue(huge.c_str()), false, false), 0);
  EXPECT_EQ(big.data[0], 3);
  // 70000 does not fit in two length bytes, so code 3 takes four: 1 + 4 + 70000 = 70005.
  EXPECT_EQ(big.size, 70005u);
}

TEST(XdbValueTest, UnknownCodesAndShortDataFail) {
  for (uint8_t code : {8, 9, 15, 16, 17, 18, 19, 20, 23, 31}) {
    SCOPED_TRACE(code);
    // The remaining eleven bytes are zero, so there is data enough and the status 13 can only come
    // from the code.
    uint8_t bytes[12] = {code};
    XdbByteReader in(bytes, sizeof bytes);
    BmVariant out;
    EXPECT_EQ(ReadXdbValue(&in, &out, nullptr, nullptr), 13);
  }
  // Code 5 promises two bytes and one is there, so the status is 7, for short data, and not 13.
  uint8_t cut[] = {5, 1};
  XdbByteReader in(cut, sizeof cut);
  BmVariant out;
  EXPECT_EQ(ReadXdbValue(&in, &out, nullptr, nullptr), 7);
}

TEST(XdbValueTest, Dates) {
  int status = 0;
  BmBlock block;
  ASSERT_EQ(WriteXdbValue(&block, DateValue(DateTime::Make(2024, 2, 29)), false, false), 0);
  // A date without a time has its own code and takes three bytes after it; reading it back leaves
  // the hour at kNoTime.
  EXPECT_EQ(block.data[0], 13);
  EXPECT_EQ(block.size, 4u);
  BmVariant back = RoundTrip(DateValue(DateTime::Make(2024, 2, 29)), &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(back.date.year, 2024);
  EXPECT_EQ(back.date.day, 29);
  EXPECT_EQ(back.date.hour, DateTime::kNoTime);

  DateTime leap = DateTime::Make(2016, 12, 31, 23, 59, 60, -5);
  BmBlock with_time;
  ASSERT_EQ(WriteXdbValue(&with_time, DateValue(leap), false, false), 0);
  EXPECT_EQ(with_time.data[0], 14);
  uint64_t bits = 0;
  // Puts the five bytes after the code together, highest first, so that a field can be cut out by
  // shifting. The seconds are six bits wide and start at bit 5.
  for (int i = 1; i <= 5; ++i) bits = (bits << 8) | with_time.data[i];
  EXPECT_EQ((bits >> 5) & 63, 60u);  // second 60 is stored as it is
  back = RoundTrip(DateValue(leap), &status);
  ASSERT_EQ(status, 0);
  // Only the stored bits keep the 60. Reading turns it into second 0 of the same minute, so a leap
  // second does not come back equal.
  EXPECT_EQ(back.date.second, 0);
  EXPECT_EQ(back.date.minute, 59);
  EXPECT_EQ(back.date.Zone(), -5);

  // 1715 and 2225 lie 255 years on either side of 1970. An earlier year such as 1600 comes back as
  // 1715, with no error.
  back = RoundTrip(DateValue(DateTime::Make(1600, 5, 1)), &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(back.date.year, 1715);
  back = RoundTrip(DateValue(DateTime::Make(1877, 5, 1)), &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(back.kind, kKindNull);
  // 9999 comes back whole, with its time and zone, although a year like 3000 is refused with
  // status 3 below.
  back = RoundTrip(DateValue(DateTime::Make(9999, 12, 31, 10, 30, 0, 2)), &status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(DateTime::EqualsExactly(back.date, DateTime::Make(9999, 12, 31, 10, 30, 0, 2)));
  back = RoundTrip(DateValue(DateTime::Make(2225, 1, 1)), &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(back.date.year, 2225);
  back = RoundTrip(DateValue(DateTime::Make(1969, 7, 20)), &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(back.date.year, 1969);
  RoundTrip(DateValue(DateTime::Make(3000, 1, 1)), &status);
  EXPECT_EQ(status, 3);

  // An older file's 9999 (stored as Y = 129) still reads as 2099.
  uint8_t old[] = {13, 129 >> 1, static_cast<uint8_t>((129 & 1) << 7 | 1 << 3), 1 << 6};
  // Y is split over two bytes: 129 gives 64 in the first and the top bit of the second. The month
  // follows in the next four bits and the day in five bits across the last two bytes, here 1 and
  // 1. 1970 + 129 is 2099.
  XdbByteReader in(old, sizeof old);
  ASSERT_EQ(ReadXdbValue(&in, &back, nullptr, nullptr), 0);
  EXPECT_EQ(back.date.year, 2099);
  // Month 13 and hour 24 are impossible.
  uint8_t month13[] = {13, 0, 13 << 3, 0};
  XdbByteReader bad(month13, sizeof month13);
  EXPECT_EQ(ReadXdbValue(&bad, &back, nullptr, nullptr), 3);
}

TEST(XdbValueTest, RealsKeepTheirDigits) {
  for (double value :
       {1.05, -0.5, -1.25, 0.000001, 123456.5, 1099511627776.5, 4503599627370495.5, -7.125, 1e300,
        -9.9e20, 2.5e-7}) {
    SCOPED_TRACE(value);
    int status = 0;
    BmVariant back = RoundTrip(RealValue(value), &status);
    ASSERT_EQ(status, 0);
    // A real is stored with its digits rounded at RealPrecision, so the value expected back is the
    // double read from that text, not the one written.
    double expected = std::strtod(FormatReal(value, RealPrecision).Text(), nullptr);
    // From this size on the value is expected back exactly, without going through the rounded
    // text.
    if (std::fabs(value) >= 9.2e18) expected = value;
    // A value that is whole after rounding comes back as an integer, as 1.9999999 does below, so
    // both kinds are compared as doubles.
    double got = back.kind == kKindInteger ? static_cast<double>(back.integer) : back.real;
    EXPECT_EQ(got, expected);
  }
  int status = 0;
  BmVariant back = RoundTrip(RealValue(1.9999999), &status);
  EXPECT_EQ(back.kind, kKindInteger);
  EXPECT_EQ(back.integer, 2);
  BmBlock block;
  ASSERT_EQ(WriteXdbValue(&block, RealValue(1.05), false, false), 0);
  EXPECT_EQ(block.data[0], 21);
}

// The printf-free text must be FormatReal's to the byte: ties at every
// precision, carries into the whole part, negative zero, the bounds.
TEST(XdbValueTest, RealTextMatchesFormatReal) {
  std::vector<double> values = {0.0,        -0.0,          0.5,         1.5,
                                2.5,        -2.5,          0.125,       0.375,
                                1.05,       0.0000005,     0.0000015,   -0.0000004,
                                9.9999995,  999999.9999996, 1e-300,     4.9e-324,
                                123456.5,   9007199254740993.0, 9.2e18, -9.2e18,
                                0.1,        0.7,           1.0 / 3.0,   2.675};
  // A fixed seed gives the same values in each run, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (int i = 0; i < 3000; ++i) {
    // Powers of two from -40 to 39. With the factor below, the values stay under about 5.4e14,
    // well inside the range the function accepts.
    const double scale = std::ldexp(1.0, static_cast<int>(random() % 80) - 40);
    values.push_back((static_cast<double>(random() % 2000001) - 1e6) / 1024.0 * scale);
    // Eighths are exact in binary, so 0.125 at two digits is a true tie and shows which way the
    // rounding goes.
    values.push_back(static_cast<double>(random() % 100000) / 8.0);  // exact ties
  }
  for (int32_t precision = 0; precision <= 9; ++precision) {
    for (double value : values) {
      char text[kXdbRealTextSize];
      ASSERT_TRUE(FormatXdbRealText(value, precision, text)) << value;
      ASSERT_STREQ(text, FormatReal(value, precision).Text()) << value << " at " << precision;
    }
  }
  char text[kXdbRealTextSize];
  // The function returns false, and no text is expected, for a precision above 9, for 2 to the
  // power 63, which no longer fits a signed 64-bit integer, and for a value that is not a number.
  EXPECT_FALSE(FormatXdbRealText(1.0, 10, text));
  EXPECT_FALSE(FormatXdbRealText(9223372036854775808.0, 6, text));
  EXPECT_FALSE(FormatXdbRealText(std::nan(""), 6, text));
}

}  // namespace
