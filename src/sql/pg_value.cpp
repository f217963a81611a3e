/*
 * Turns one PostgreSQL value in binary wire format into a script value, chosen by its type OID.
 * DecodePgValue checks the width of fixed-size types first, so the readers behind it need no
 * length checks of their own. Dates and timestamps meet in MakeDate, while arrays call
 * DecodePgValue again for each element. Status 7 marks input shorter than its type or array header
 * needs, 3 content that is not accepted and 5 a failed allocation.
 */
#include "sql/pg_value.h"

#include <cstring>

#include "base/charset.h"
#include "base/date_time.h"
#include "platform/civil_calendar.h"
#include "script/js_array.h"

namespace {

// Array types and the element type each must carry.
struct ArrayType {
  uint32_t array_oid;
  uint32_t element_oid;
};
// No element type listed here is itself an array type, so DecodeArray's recursion goes only one
// level deep.
constexpr ArrayType kArrayTypes[] = {
    {1005, kOidInt2}, {1007, kOidInt4}, {1016, kOidInt8}, {1009, kOidText}, {1015, kOidVarchar},
};

// 2000-01-01 as a Julian day and as days since 1970-01-01.
constexpr int64_t kJulianDay2000 = 2451545;
constexpr int64_t kDays1970To2000 = 10957;
constexpr int64_t kMicrosPerDay = 86400000000LL;

uint64_t ReadBigEndian(const char* bytes, int width) {
  uint64_t value = 0;
  // The cast to uint8_t matters where char is signed: a byte of 0x80 or more would otherwise
  // extend its sign over the higher bytes. 00 00 01 02 gives 258.
  for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[i]);
  return value;
}

int32_t ReadInt32(const char* bytes) { return static_cast<int32_t>(ReadBigEndian(bytes, 4)); }

int SetText(const char* bytes, uint64_t length, uint64_t code_page, BmVariant* out) {
  BmStr raw;
  if (raw.AssignBytes(bytes, length) != 0) return 5;
  // Code page 0 means no decoding: the bytes are kept as they came.
  if (code_page == 0) {
    out->SetString(std::move(raw));
    return 0;
  }
  BmStr text;
  DecodeCharsetStr(&text, code_page, raw);
  out->SetString(std::move(text));
  return 0;
}

// days since 2000-01-01 and a time of day in microseconds into a date in
// zone (hour 255: no time part).
int MakeDate(int64_t days, int64_t micros, bool with_time, int zone, DateTime* out) {
  // Also refuses PostgreSQL's -infinity, sent as the smallest integer; +infinity fails the year
  // check below.
  if (days + kJulianDay2000 < 0) return 3;
  // Day 0 gives 10957 * 86400 = 946684800 seconds, which is 2000-01-01.
  platform::CivilTime civil = platform::CivilFromSeconds((days + kDays1970To2000) * 86400);
  if (civil.year < 1 || civil.year > 9999) return 3;
  if (!with_time) {
    *out = DateTime::Make(static_cast<int>(civil.year), civil.month, civil.day);
    out->minute = DateTime::kNoTime;
    out->second = DateTime::kNoTime;
    return 0;
  }
  // Fractions of a second are dropped: 3723500000 microseconds become 3723 seconds, or 01:02:03.
  int64_t seconds = micros / 1000000;
  *out = DateTime::Make(static_cast<int>(civil.year), civil.month, civil.day,
                        static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                        static_cast<int>(seconds % 60), zone);
  return 0;
}

int DecodeTimestamp(const char* bytes, bool utc, BmVariant* out) {
  auto micros = static_cast<int64_t>(ReadBigEndian(bytes, 8));
  int64_t days = micros / kMicrosPerDay;
  int64_t rest = micros % kMicrosPerDay;
  // C++ division rounds toward zero, so times before 2000 need a step back. For -1 microsecond,
  // day 0 and rest -1 become day -1 and 86399999999, which is 1999-12-31 23:59:59.
  if (rest < 0) {
    days -= 1;
    rest += kMicrosPerDay;
  }
  DateTime date;
  int status = MakeDate(days, rest, true, utc ? 0 : DateTime::kLocalZone, &date);
  if (status != 0) return status;
  // A zoned timestamp arrives in UTC and is shifted to local time; one without a zone is only
  // labelled local, its clock reading unchanged.
  if (utc) date = ConvertDateToZone(date, DateTime::kLocalZone);
  out->SetDate(date);
  return 0;
}

int DecodeArray(uint32_t element_oid, const char* bytes, uint64_t length, uint64_t code_page,
                BmVariant* out) {
  // The header is three 4-byte words: dimensions, flags (not read) and element type. One dimension
  // adds its size and lower bound, then each element follows as a length and its bytes. The int4
  // array {7} takes 20 + 4 + 4 = 28 bytes.
  if (length < 12) return 7;
  int32_t dimensions = ReadInt32(bytes);
  if (static_cast<uint32_t>(ReadInt32(bytes + 8)) != element_oid) return 3;
  if (dimensions != 0 && dimensions != 1) return 3;
  uint64_t position = 12;
  uint64_t count = 0;
  if (dimensions == 1) {
    if (length < 20) return 7;
    int32_t size = ReadInt32(bytes + 12);
    if (size < 0 || ReadInt32(bytes + 16) != 1) return 3;
    count = static_cast<uint64_t>(size);
    position = 20;
  }
  JsArray* array = JsArray::New();
  if (array == nullptr) return 5;
  int status = 0;
  for (uint64_t i = 0; i < count && status == 0; ++i) {
    BmVariant element;
    // position never passes length, so this unsigned subtraction cannot wrap; the length check
    // below keeps that true for the next round.
    if (length - position < 4) {
      status = 3;
      break;
    }
    int32_t element_length = ReadInt32(bytes + position);
    position += 4;
    // A negative length marks a null element, which has no bytes after it.
    if (element_length < 0) {
      element.SetNull();
    } else if (static_cast<uint64_t>(element_length) > length - position) {
      status = 3;
      break;
    } else {
      status = DecodePgValue(element_oid, bytes + position, static_cast<uint64_t>(element_length),
                             code_page, &element);
      position += static_cast<uint64_t>(element_length);
    }
    if (status == 0) status = array->AppendCopy(element);
  }
  // Leftover bytes mean the size and the data disagree, so the whole array is refused.
  if (status == 0 && position != length) status = 3;
  if (status != 0) {
    array->Release();
    return status;
  }
  out->SetObject(array);
  return 0;
}

// The fixed width of a numeric or date type, 0 for others.
int FixedWidth(uint32_t type_oid) {
  switch (type_oid) {
    case kOidInt2:
      return 2;
    case kOidInt4:
    case kOidOid:
    case kOidDate:
      return 4;
    case kOidInt8:
    case kOidFloat8:
    case kOidTimestamp:
    case kOidTimestampTz:
      return 8;
    default:
      return 0;
  }
}

}  // namespace

int DecodePgValue(uint32_t type_oid, const char* bytes, uint64_t length, uint64_t text_code_page,
                  BmVariant* out) {
  // Only a lower bound: it keeps the fixed-width reads inside the buffer. Types of width 0 check
  // their length themselves or take it as it is.
  if (length < static_cast<uint64_t>(FixedWidth(type_oid))) return 7;
  switch (type_oid) {
    case kOidBool:
      if (length != 1) return 3;
      out->SetBool(bytes[0] != 0);
      return 0;
    case kOidName:
    case kOidText:
    case kOidXml:
    case kOidVarchar:
      return SetText(bytes, length, text_code_page, out);
    case kOidJsonb:
      // The binary form of jsonb puts a version byte 1 before the text; it is cut off so that only
      // the JSON remains.
      if (length > 1 && bytes[0] == 1) return SetText(bytes + 1, length - 1, text_code_page, out);
      return SetText(bytes, length, text_code_page, out);
    case kOidInt8:
      out->SetInteger(static_cast<int64_t>(ReadBigEndian(bytes, 8)));
      return 0;
    case kOidInt2:
      // Narrowing to int16_t first restores the sign: FF FF becomes -1, not 65535.
      out->SetInteger(static_cast<int16_t>(ReadBigEndian(bytes, 2)));
      return 0;
    case kOidInt4:
      out->SetInteger(ReadInt32(bytes));
      return 0;
    case kOidOid:
      // OIDs are unsigned, so unlike int4 the value is not sign-extended and FF FF FF FF stays
      // 4294967295.
      out->SetInteger(static_cast<int64_t>(ReadBigEndian(bytes, 4)));
      return 0;
    case kOidFloat8: {
      uint64_t word = ReadBigEndian(bytes, 8);
      double real;
      std::memcpy(&real, &word, sizeof real);
      out->SetReal(real);
      return 0;
    }
    case kOidDate: {
      DateTime date;
      int status = MakeDate(ReadInt32(bytes), 0, false, DateTime::kLocalZone, &date);
      if (status == 0) out->SetDate(date);
      return status;
    }
    case kOidTimestamp:
      return DecodeTimestamp(bytes, false, out);
    case kOidTimestampTz:
      return DecodeTimestamp(bytes, true, out);
    default:
      break;
  }
  for (const ArrayType& array_type : kArrayTypes) {
    if (array_type.array_oid == type_oid) {
      return DecodeArray(array_type.element_oid, bytes, length, text_code_page, out);
    }
  }
  // A type not handled above comes out as its raw bytes, without using the text code page, since
  // they need not be text.
  return SetText(bytes, length, 0, out);
}
