/*
 * Encodes values as one type byte, which joins flags to a value code, followed by a big-endian
 * payload, and decodes them again. WriteXdbValue picks a writer by kind; ReadXdbValue and
 * SkipXdbValue take the bytes from an XdbByteReader, which returns 7 when too few are left. Reals
 * travel as decimal digits rounded to RealPrecision or, where digits cannot carry them, as IEEE
 * bits. Writer, reader and skipper must agree on codes and payload sizes.
 */
#include "xdb/xdb_value.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/date_time.h"
#include "base/number_text.h"
#include "base/t_file.h"

namespace {

// These numbers are stored, so changing one makes existing data unreadable. The integer codes must
// stay consecutive: the payload width is derived as 1 << (code - kCodeInt1), which gives 1 << 2 =
// 4 bytes for kCodeInt4.
enum XdbValueCode : uint8_t {
  kCodeNull = 0,
  kCodeString1 = 1,
  kCodeString2 = 2,
  kCodeString4 = 3,
  kCodeInt1 = 4,
  kCodeInt2 = 5,
  kCodeInt4 = 6,
  kCodeInt8 = 7,
  kCodeEmptyString = 10,
  kCodeFalse = 11,
  kCodeTrue = 12,
  kCodeDate = 13,
  kCodeDateTime = 14,
  kCodeReal4 = 21,
  kCodeReal8 = 22,
};

constexpr int kEpochYear = 1970;
// 256 would otherwise mean 1970 - 0, which field 0 already covers, so it is free for 9999.
constexpr uint64_t kYearFor9999 = 256;
// Also the field of 1715 itself (256 + 255), so all earlier years read back as 1715.
constexpr uint64_t kYearBefore1715 = 511;
// A stored date of this year is read as null, whatever its month and day.
constexpr int kNullYear = 1877;
constexpr uint64_t kLocalZoneField = 24;
constexpr uint64_t kNoMinuteField = 60;

int Put(TFile* stream, const void* bytes, uint64_t n) {
  uint64_t written = 0;
  int status = stream->Write(bytes, n, &written);
  if (status != 0 && stream->status == 0) stream->status = status;
  return status;
}

// Writes the type byte, then the low width bytes of value, highest first: 300 with width 2 gives
// 01 2C. The buffer limits width to 8; width 0 writes the type byte alone.
int PutNumber(TFile* stream, uint8_t type, uint64_t value, uint64_t width) {
  uint8_t bytes[9];
  bytes[0] = type;
  for (uint64_t i = 0; i < width; ++i)
    bytes[1 + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
  return Put(stream, bytes, width + 1);
}

int Refuse(TFile* stream) {
  if (stream->status == 0) stream->status = 3;
  return 3;
}

// Negative integers arrive as large unsigned values and take eight bytes, -1 as eight FF. The
// shorter forms hold only non-negative numbers, so the reader can widen them with zeros.
int WriteInteger(TFile* stream, uint8_t flags, uint64_t value) {
  if (value > 0xFFFFFFFFu) return PutNumber(stream, flags | kCodeInt8, value, 8);
  if (value < 0x100) return PutNumber(stream, flags | kCodeInt1, value, 1);
  if (value < 0x10000) return PutNumber(stream, flags | kCodeInt2, value, 2);
  return PutNumber(stream, flags | kCodeInt4, value, 4);
}

int WriteString(TFile* stream, uint8_t flags, const BmStr& text) {
  uint64_t length = text.length;
  if (length == 0) return PutNumber(stream, flags | kCodeEmptyString, 0, 0);
  int status = length < 0x100     ? PutNumber(stream, flags | kCodeString1, length, 1)
               : length < 0x10000 ? PutNumber(stream, flags | kCodeString2, length, 2)
                                  : PutNumber(stream, flags | kCodeString4, length, 4);
  if (status != 0) return status;
  return Put(stream, text.Text(), length);
}

// The 9-bit year field; false for a year that has none.
bool YearField(int year, uint64_t* field) {
  // Tested first because 9999 lies beyond the range. Otherwise 1970 to 2225 give 0 to 255, and
  // 1969 down to 1715 give 257 to 511.
  if (year == 9999) {
    *field = kYearFor9999;
  } else if (year < kEpochYear - 255) {
    *field = kYearBefore1715;
  } else if (year < kEpochYear) {
    *field = 256 + static_cast<uint64_t>(kEpochYear - year);
  } else if (year <= kEpochYear + 255) {
    *field = static_cast<uint64_t>(year - kEpochYear);
  } else {
    return false;
  }
  return true;
}

int WriteDate(TFile* stream, uint8_t flags, const DateTime& date) {
  uint64_t year = 0;
  if (!YearField(date.year, &year)) return Refuse(stream);
  bool with_time = date.month != 0 && date.day != 0 && date.hour != DateTime::kNoTime;
  // Forty bits from the top: year 9, month 4, day 5, hour 5, minute 6, second 6, zone 5.
  uint64_t bits =
      (year << 31) | (uint64_t{date.month & 15u} << 27) | (uint64_t{date.day & 31u} << 22);
  if (with_time) {
    uint64_t hour = date.hour > 23 ? 0 : date.hour;
    uint64_t minute = date.minute > 60 ? kNoMinuteField : date.minute;
    uint64_t second = date.second > 60 ? 60 : date.second;
    int zone = date.Zone();
    uint64_t zone_field = zone == DateTime::kLocalZone ? kLocalZoneField
                          : zone < 0                   ? 16u | static_cast<uint64_t>(-zone)
                                                       : static_cast<uint64_t>(zone);
    bits |= (hour << 17) | (minute << 11) | (second << 5) | zone_field;
    return PutNumber(stream, flags | kCodeDateTime, bits, 5);
  }
  // Without a time the low 22 bits are zero, so dropping 16 loses nothing: 2024-03-15 has year
  // field 54 and is stored as 1B 1B C0.
  return PutNumber(stream, flags | kCodeDate, bits >> 16, 3);
}

// value = mantissa * 2^exponent exactly, with mantissa below 2^53.
void SplitReal(double value, uint64_t* mantissa, int* exponent) {
  // frexp returns zero or a magnitude from a half to below one, so scaling by 2^53 gives a whole
  // number without rounding: 0.5 becomes 2^52 with exponent -53.
  int e = 0;
  const double m = std::frexp(value, &e);
  *mantissa = static_cast<uint64_t>(std::ldexp(m, 53));
  *exponent = e - 53;
}

// value * scale rounded to the nearest whole number, as printf rounds the
// exact binary value: a tie goes to the even total, whose lowest bit is
// that of the result plus base_odd.
uint64_t ScaledRound(double value, uint64_t scale, bool base_odd) {
  uint64_t mantissa = 0;
  int exponent = 0;
  SplitReal(value, &mantissa, &exponent);
  using Wide = unsigned __int128;
  const Wide scaled = static_cast<Wide>(mantissa) * scale;  // below 2^83
  if (exponent >= 0) return static_cast<uint64_t>(scaled << exponent);
  const int shift = -exponent;
  if (shift > 84) return 0;  // below a half
  const Wide quotient = scaled >> shift;
  const Wide rest = scaled - (quotient << shift);
  const Wide half = Wide{1} << (shift - 1);
  // 0.125 with scale 100 is 12.5, a tie: the quotient 12 is even, so the result stays 12.
  const bool odd = ((quotient & 1) != 0) != base_odd;
  const bool up = rest > half || (rest == half && odd);
  return static_cast<uint64_t>(quotient) + (up ? 1 : 0);
}

}  // namespace

// Writes value with at most precision decimals and no trailing zeros. On false, out is untouched
// and the caller must format the value another way. The longest text (sign, 19 digits, point, nine
// decimals, closing zero) needs 31 bytes.
bool FormatXdbRealText(double value, int32_t precision, char* out) {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (precision < 0 || precision > 9 || !std::isfinite(value) || std::fabs(value) >= kTwo63 ||
      std::fegetround() != FE_TONEAREST) {
    return false;
  }
  uint64_t scale = 1;
  for (int32_t i = 0; i < precision; ++i) scale *= 10;
  // Below 2^63 times 10^9 the scaled value needs 93 bits: whole and
  // fraction are taken apart before they meet 64 bits.
  const double magnitude = std::fabs(value);
  const auto whole_part = static_cast<uint64_t>(magnitude);
  // With a scale of 10 or more, the whole part times the scale is even and cannot affect a tie.
  // With scale 1 it decides: 1.5 and 2.5 both go to 2.
  const bool base_odd = scale == 1 && (whole_part & 1) != 0;
  const uint64_t rounded_fraction =
      ScaledRound(magnitude - static_cast<double>(whole_part), scale, base_odd);
  // Rounding can carry: 1.9999999 at precision 6 gives a rounded fraction of 1000000, which adds 1
  // to the whole part and leaves 0.
  const uint64_t whole = whole_part + rounded_fraction / scale;
  uint64_t fraction = rounded_fraction % scale;
  char* at = out;
  if (std::signbit(value)) *at++ = '-';
  char reversed[20];
  int n = 0;
  uint64_t rest = whole;
  do {
    reversed[n++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  while (n > 0) *at++ = reversed[--n];
  int32_t count = precision;
  while (count > 0 && fraction % 10 == 0) {
    fraction /= 10;
    --count;
  }
  if (count > 0) {
    *at++ = '.';
    // Filled from the right so that leading zeros survive: fraction 5 with count 3 gives 005.
    for (int32_t i = count; i-- > 0;) {
      at[i] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    at += count;
  }
  *at = 0;
  return true;
}

namespace {

// The IEEE form: for reals that the digits cannot carry.
int WriteRealBits(TFile* stream, uint8_t flags, double value) {
  uint64_t bits = 0;
  memcpy(&bits, &value, sizeof bits);
  if (int status = PutNumber(stream, flags | kCodeReal8, bits, 8)) return status;
  // These zeros stand where the digit form has its field. That field always has a count of at
  // least 1, so ReadReal recognizes the IEEE form by a zero field.
  uint8_t zero[4] = {};
  return Put(stream, zero, 4);
}

int WriteReal(TFile* stream, uint8_t flags, double value) {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (!std::isfinite(value) || std::fabs(value) >= kTwo63)
    return WriteRealBits(stream, flags, value);
  char fast[kXdbRealTextSize];
  BmStr text;
  const char* digits_text = fast;
  if (!FormatXdbRealText(value, RealPrecision, fast)) {
    text = FormatReal(value, RealPrecision);
    digits_text = text.Text();
  }
  // A text without a point is stored as an integer and reads back as one, not as a real: 5.0
  // becomes a single payload byte 5.
  const char* point = strchr(digits_text, '.');
  auto whole = static_cast<int64_t>(value);  // toward zero
  // Without a fraction the rounded text is the value: 1.9999999 is 2.
  if (point == nullptr)
    return WriteInteger(stream, flags, static_cast<uint64_t>(strtoll(digits_text, nullptr, 10)));
  const char* digits = point + 1;
  uint64_t count = strlen(digits);
  uint64_t fraction = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return WriteRealBits(stream, flags, value);
    if (i < 9) fraction = fraction * 10 + static_cast<uint64_t>(digits[i] - '0');
  }
  uint64_t sign = value < 0 ? 1 : 0;
  // Negating whole + 1 keeps clear of overflow at the lowest int64. For -0.5, whole is 0 and the
  // sum wraps round to 0, so only the sign bit keeps the minus.
  uint64_t magnitude =
      sign ? static_cast<uint64_t>(-(whole + 1)) + 1 : static_cast<uint64_t>(whole);
  // The short field has 1 sign bit, 3 count bits and 12 fraction bits. 3.14 is magnitude 3 with
  // field (2 << 12) | 14 = 200E hex; 1.05 keeps its zero as count 2, fraction 5.
  if (magnitude <= 0xFFFFFFFFu && count <= 7 && fraction < (1u << 12)) {
    uint64_t field = (sign << 15) | (count << 12) | fraction;
    if (int status = PutNumber(stream, flags | kCodeReal4, magnitude, 4)) return status;
    uint8_t bytes[2];
    for (int i = 0; i < 2; ++i) bytes[i] = static_cast<uint8_t>(field >> (8 - 8 * i));
    return Put(stream, bytes, 2);
  }
  // The wide field has 4 count bits and 27 fraction bits. Eight digits reach at most 99999999,
  // below 2^27 = 134217728; nine could pass it.
  if (count > 8 || fraction >= (1u << 27)) return WriteRealBits(stream, flags, value);
  uint64_t field = (sign << 31) | (count << 27) | fraction;
  if (int status = PutNumber(stream, flags | kCodeReal8, magnitude, 8)) return status;
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(field >> (24 - 8 * i));
  return Put(stream, bytes, 4);
}

int ReadDate(XdbByteReader* in, bool with_time, BmVariant* out) {
  uint64_t bits = 0;
  if (int status = in->ReadNumber(with_time ? 5 : 3, &bits)) return status;
  // Lines the three-byte form up with the five-byte layout, so the same shifts serve both.
  if (!with_time) bits <<= 16;
  uint64_t year_field = bits >> 31;
  DateTime date;
  date.month = static_cast<uint8_t>((bits >> 27) & 15);
  date.day = static_cast<uint8_t>((bits >> 22) & 31);
  if (year_field == kYearFor9999) {
    date.year = 9999;
  } else {
    date.year =
        static_cast<uint16_t>(year_field < 256 ? kEpochYear + static_cast<int>(year_field)
                                               : kEpochYear - static_cast<int>(year_field - 256));
  }
  if (date.year == kNullYear) {
    out->SetNull();
    return 0;
  }
  if (date.month > 12) return 3;
  date.flags = 7;
  if (!with_time) {
    date.hour = DateTime::kNoTime;
    date.minute = DateTime::kNoTime;
    date.second = 0;
    out->SetDate(date);
    return 0;
  }
  uint64_t hour = (bits >> 17) & 31;
  uint64_t minute = (bits >> 11) & 63;
  uint64_t second = (bits >> 5) & 63;
  uint64_t zone = bits & 31;
  // The bit fields can hold hours up to 31 and minutes and seconds up to 63, so values out of
  // range are refused here.
  if (hour > 23 || minute > 60 || second > 60) return 3;
  date.hour = static_cast<uint8_t>(hour);
  date.minute = minute == kNoMinuteField ? DateTime::kNoTime : static_cast<uint8_t>(minute);
  date.second = second == 60 ? 0 : static_cast<uint8_t>(second);
  int hours = static_cast<int>(zone & 15);
  date.SetZone(zone == kLocalZoneField ? DateTime::kLocalZone : (zone & 16) != 0 ? -hours : hours);
  out->SetDate(date);
  return 0;
}

int ReadReal(XdbByteReader* in, bool wide, BmVariant* out) {
  uint64_t magnitude = 0;
  uint64_t field = 0;
  if (int status = in->ReadNumber(wide ? 8 : 4, &magnitude)) return status;
  if (int status = in->ReadNumber(wide ? 4 : 2, &field)) return status;
  if (wide && field == 0) {
    double value = 0;
    memcpy(&value, &magnitude, sizeof value);
    out->SetReal(value);
    return 0;
  }
  int top = wide ? 31 : 15;
  int count_bits = wide ? 4 : 3;
  uint64_t sign = field >> top;
  uint64_t count = (field >> (top - count_bits)) & ((1u << count_bits) - 1);
  uint64_t fraction = field & ((uint64_t{1} << (top - count_bits)) - 1);
  // The writer stores counts of 1 to 8. The limit also keeps the scale within 10^9 and the text
  // below within its buffer.
  if (count == 0 || count > 9) return 3;
  uint64_t scale = 1;
  for (uint64_t i = 0; i < count; ++i) scale *= 10;
  if (fraction >= scale) return 3;  // more digits than the count
  // Below 2^53 the digits and the scale are exact doubles, and one division
  // rounds as reading the decimal text does.
  constexpr uint64_t kExact = uint64_t{1} << 53;
  // The bound keeps (magnitude + 1) * scale within 2^53, so the sum below is exact too: 3.14 is
  // read as 314 / 100.
  if (magnitude < kExact / scale) {
    const double digits = static_cast<double>(magnitude * scale + fraction);
    const double value = digits / static_cast<double>(scale);
    out->SetReal(sign ? -value : value);
    return 0;
  }
  char text[64];
  snprintf(text, sizeof text, "%s%llu.%0*llu", sign ? "-" : "",
           static_cast<unsigned long long>(magnitude), static_cast<int>(count),
           static_cast<unsigned long long>(fraction));
  if (strlen(text) - strcspn(text, ".") - 1 != count) return 3;  // more digits than the count
  char* end = nullptr;
  double value = strtod(text, &end);
  if (end == nullptr || *end != 0) return 3;
  out->SetReal(value);
  return 0;
}

}  // namespace

int XdbByteReader::ReadByte(uint8_t* out) {
  if (left() < 1) return 7;
  *out = data_[position_++];
  return 0;
}

// On failure the position does not move. n must be at most 8, or the first bytes are shifted out
// of the result.
int XdbByteReader::ReadNumber(uint64_t n, uint64_t* out) {
  if (left() < n) return 7;
  uint64_t value = 0;
  for (uint64_t i = 0; i < n; ++i) value = (value << 8) | data_[position_ + i];
  position_ += n;
  *out = value;
  return 0;
}

// Hands out a pointer into the reader's data, not a copy, so it is valid only as long as that data
// is.
int XdbByteReader::Take(uint64_t n, const uint8_t** out) {
  if (left() < n) return 7;
  *out = data_ + position_;
  position_ += n;
  return 0;
}

int WriteXdbValue(TFile* stream, const BmVariant& value, bool fields_follow, bool attribute) {
  auto flags = static_cast<uint8_t>((fields_follow ? kXdbFieldsFollow : 0) |
                                    (attribute ? kXdbAttribute : 0));
  switch (value.kind) {
    case kKindUndefined:
    case kKindNull:
      return PutNumber(stream, flags | kCodeNull, 0, 0);
    case kKindString:
      return WriteString(stream, flags, value.text);
    case kKindInteger:
      return WriteInteger(stream, flags, static_cast<uint64_t>(value.integer));
    case kKindBool:
      return PutNumber(stream, flags | (value.boolean ? kCodeTrue : kCodeFalse), 0, 0);
    case kKindDate:
      return WriteDate(stream, flags, value.date);
    case kKindReal:
      return WriteReal(stream, flags, value.real);
    default:  // element values are never objects
      return Refuse(stream);
  }
}

// Both flag pointers may be null. The flags are set once the type byte is read, even if the
// payload then fails.
int ReadXdbValue(XdbByteReader* in, BmVariant* out, bool* fields_follow, bool* attribute) {
  uint8_t type = 0;
  if (int status = in->ReadByte(&type)) return status;
  if (fields_follow != nullptr) *fields_follow = (type & kXdbFieldsFollow) != 0;
  if (attribute != nullptr) *attribute = (type & kXdbAttribute) != 0;
  uint8_t code = type & kXdbCodeMask;
  switch (code) {
    case kCodeNull:
      out->SetNull();
      return 0;
    case kCodeString1:
    case kCodeString2:
    case kCodeString4: {
      uint64_t length = 0;
      const uint8_t* bytes = nullptr;
      if (int status = in->ReadNumber(code == kCodeString1   ? 1
                                      : code == kCodeString2 ? 2
                                                             : 4,
                                      &length)) {
        return status;
      }
      if (int status = in->Take(length, &bytes)) return status;
      BmStr text;
      if (int status = text.AssignBytes(reinterpret_cast<const char*>(bytes), length))
        return status;
      out->SetString(std::move(text));
      return 0;
    }
    case kCodeInt1:
    case kCodeInt2:
    case kCodeInt4:
    case kCodeInt8: {
      uint64_t number = 0;
      if (int status = in->ReadNumber(uint64_t{1} << (code - kCodeInt1), &number)) return status;
      out->SetInteger(static_cast<int64_t>(number));
      return 0;
    }
    case kCodeEmptyString:
      out->SetString(BmStr::FromText(""));
      return 0;
    case kCodeFalse:
    case kCodeTrue:
      out->SetBool(code == kCodeTrue);
      return 0;
    case kCodeDate:
    case kCodeDateTime:
      return ReadDate(in, code == kCodeDateTime, out);
    case kCodeReal4:
    case kCodeReal8:
      return ReadReal(in, code == kCodeReal8, out);
    default:
      return 13;
  }
}

bool IsXdbIntegerType(uint8_t type) {
  const uint8_t code = type & kXdbCodeMask;
  return code >= kCodeInt1 && code <= kCodeInt8;
}

// Moves past one value without building it. *type gets the raw byte, flags included; *integer is
// set only for integer codes, so check the type with IsXdbIntegerType before using it. Payload
// contents are not checked: a 2024 date with month 13 is skipped here but refused by ReadXdbValue.
int SkipXdbValue(XdbByteReader* in, uint8_t* type, int64_t* integer) {
  if (int status = in->ReadByte(type)) return status;
  const uint8_t code = *type & kXdbCodeMask;
  uint64_t payload = 0;
  switch (code) {
    case kCodeNull:
    case kCodeEmptyString:
    case kCodeFalse:
    case kCodeTrue:
      return 0;
    case kCodeString1:
    case kCodeString2:
    case kCodeString4:
      if (int status = in->ReadNumber(code == kCodeString1   ? 1
                                      : code == kCodeString2 ? 2
                                                             : 4,
                                      &payload)) {
        return status;
      }
      break;
    case kCodeInt1:
    case kCodeInt2:
    case kCodeInt4:
    case kCodeInt8: {
      uint64_t number = 0;
      if (int status = in->ReadNumber(uint64_t{1} << (code - kCodeInt1), &number)) return status;
      if (integer != nullptr) *integer = static_cast<int64_t>(number);
      return 0;
    }
    // These sizes must match what ReadDate and ReadReal consume, or the values that follow are
    // misread.
    case kCodeDate:
      payload = 3;
      break;
    case kCodeDateTime:
      payload = 5;
      break;
    case kCodeReal4:
      payload = 4 + 2;
      break;
    case kCodeReal8:
      payload = 8 + 4;
      break;
    default:
      return 13;
  }
  const uint8_t* skipped = nullptr;
  return in->Take(payload, &skipped);
}
