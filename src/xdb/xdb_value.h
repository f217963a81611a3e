// The value encoding of rows and index keys.
//
// A value is a type byte and a payload, numbers big-endian:
//   type byte  bits 0-4 code, bit 5 child fields follow, bit 6 clear,
//              bit 7 an attribute of the storage (index keys: bits 5-7 clear)
//   0 null            10 ""            11 false      12 true
//   1/2/3 string      length in 1/2/4 bytes, then the bytes (no zero)
//   4/5/6/7 integer   1/2/4/8 bytes; 7 carries every value above 2^32-1 and
//                     every negative one (two's complement)
//   13 date           3 bytes \ a bit string from the top bit down: year 9,
//   14 date and time  5 bytes / month 4, day 5, hour 5, minute 6, second 6,
//                     zone 5 (13 stops after 24 bits, its time bits are 0)
//   21 real           magnitude of the integer part (4), fraction field (2)
//   22 real           magnitude of the integer part (8), fraction field (4)
// Other codes are a format fault (13).
//
// Years: Y 0..255 is 1970+Y, 256+k (k 1..255) is 1970-k; earlier years
// are written as 511 (1715); 256 is 9999. Y = 349 (1877) reads as null.
// Years 2226 to 9998 do not fit and are refused (3). Month and day 0 mark
// a partial date, minute 60 "no minute", second 60 reads as 0. Zone: bit 4
// west of UTC, bits 0-3 hours; 24 is the local zone.
//
// Reals keep what "%.*f" with REAL-PRECISION decimals shows. The fraction
// field holds, from its top bit down, the sign (1 bit), the number L of
// fraction digits (3 bits in code 21, 4 in code 22) and the value of those
// L digits (12 or 27 bits): 1.05 is (1, L=2, 5), -0.5 is (0, sign, L=1, 5).
// A real whose text has no fraction is written as an integer. A fraction
// field of 0 in code 22 marks a real that the digits cannot carry (huge
// magnitudes, more digits than fit, infinities): the 8 bytes are then its
// IEEE-754 bits.
#pragma once

#include <cstdint>

#include "base/bm_variant.h"

class TFile;

inline constexpr uint8_t kXdbFieldsFollow = 0x20;
inline constexpr uint8_t kXdbAttribute = 0x80;
inline constexpr uint8_t kXdbCodeMask = 0x1F;

// Reads encoded bytes from a buffer; every read past the end answers 7.
class XdbByteReader {
 public:
  XdbByteReader(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}

  uint64_t position() const { return position_; }
  uint64_t left() const { return size_ - position_; }
  const uint8_t* at(uint64_t position) const { return data_ + position; }

  [[nodiscard]] int ReadByte(uint8_t* out);
  // n (at most 8) bytes as a big-endian number.
  [[nodiscard]] int ReadNumber(uint64_t n, uint64_t* out);
  // n bytes left in place: *out points into the buffer.
  [[nodiscard]] int Take(uint64_t n, const uint8_t** out);

 private:
  const uint8_t* data_;
  uint64_t size_;
  uint64_t position_ = 0;
};

// Appends one value. 3 for an object value, a date whose year does not fit
// and a value that cannot be had; the first failure also sticks in the
// stream's status.
// The text FormatReal(value, precision) gives, written into out (at least
// kXdbRealTextSize bytes) without printf: for a finite value below 2^63 in
// magnitude, a precision of 0 to 9 and rounding to nearest. False, with out
// untouched, when the value lies outside that.
inline constexpr uint64_t kXdbRealTextSize = 40;
bool FormatXdbRealText(double value, int32_t precision, char* out);

[[nodiscard]] int WriteXdbValue(TFile* stream, const BmVariant& value, bool fields_follow,
                                bool attribute);
// Reads one value; 13 for an unknown code, 3 for an impossible date or
// real, 7 when the bytes end early. The flags are optional.
[[nodiscard]] int ReadXdbValue(XdbByteReader* in, BmVariant* out, bool* fields_follow,
                               bool* attribute);
// Reads over one value without decoding it: the type byte goes to *type;
// for an integer, *integer gets the value ReadXdbValue would give (when
// integer is not null). 13 for an unknown code, 7 when the bytes end early;
// a date or real is not checked (ReadXdbValue does that).
[[nodiscard]] int SkipXdbValue(XdbByteReader* in, uint8_t* type, int64_t* integer);
// Whether a type byte read by SkipXdbValue is that of an integer.
bool IsXdbIntegerType(uint8_t type);
