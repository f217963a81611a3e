// Decoding of one column value that PostgreSQL sent in binary format.
//
// Numbers are big-endian. Type by OID:
//   16 bool                    one byte, non-zero = true (another length: 3)
//   19 25 142 1043 name text xml varchar   string, from the server's code page
//   3802 jsonb                 string; a leading format-version byte 1 dropped
//   20 21 23 int8 int2 int4    signed integer;  26 oid: unsigned 32-bit
//   701 float8                 real
//   1082 date                  int32 days since 2000-01-01; no time, local zone
//   1114 timestamp             int64 microseconds since 2000-01-01 00:00:00,
//                              local zone; 1184 timestamptz: read in UTC, then
//                              shifted into the local zone (microseconds dropped)
//   1005 1007 1016 1009 1015   int2[] int4[] int8[] text[] varchar[]: a JsArray
//   anything else              string of the raw bytes
// A value shorter than its type's width answers 7; a date before the Julian
// day 0 or after the year 9999 answers 3.
//
// Arrays: int32 dimension count, int32 has-NULL flag, element OID; per
// dimension int32 size and int32 lower bound; then per element an int32
// length (-1 for NULL) and the bytes. No dimensions is the empty array; a
// NULL element is the null value; more than one dimension, another element
// type, a lower bound other than 1 or bytes left over answer 3.
#pragma once

#include <cstdint>

#include "base/bm_variant.h"

// The server's OIDs of the types above.
inline constexpr uint32_t kOidBool = 16;
inline constexpr uint32_t kOidName = 19;
inline constexpr uint32_t kOidInt8 = 20;
inline constexpr uint32_t kOidInt2 = 21;
inline constexpr uint32_t kOidInt4 = 23;
inline constexpr uint32_t kOidText = 25;
inline constexpr uint32_t kOidOid = 26;
inline constexpr uint32_t kOidXml = 142;
inline constexpr uint32_t kOidFloat8 = 701;
inline constexpr uint32_t kOidVarchar = 1043;
inline constexpr uint32_t kOidDate = 1082;
inline constexpr uint32_t kOidTimestamp = 1114;
inline constexpr uint32_t kOidTimestampTz = 1184;
inline constexpr uint32_t kOidJsonb = 3802;

// Decodes into out (an array carries one reference for the caller).
// text_code_page is the code page of text from the server.
[[nodiscard]] int DecodePgValue(uint32_t type_oid, const char* bytes, uint64_t length,
                                uint64_t text_code_page, BmVariant* out);
