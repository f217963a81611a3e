// DateTime: the 8-byte date and time value of scripts, documents and every
// date routine, and its zone shift and comparisons.
//
// Layout (the 64-bit word is little-endian, so the year is its low 16 bits):
//   bytes 0-1  year      a year at or below 1714 marks an empty date
//   byte  2    month     1-12; 0 when only the year is given
//   byte  3    day       1-31; 0 when only year and month are given
//   byte  4    hour      0-23; 255 for a date without a time part
//   byte  5    minute    0-59; 255 when not given (read as 0)
//   byte  6    second    0-59; 255 when not given (read as 0)
//   byte  7    flags     bits 0-2 weekday (0 Sunday ... 6 Saturday, 7 none),
//                        bit 3 zone sign (set = west of UTC),
//                        bits 4-7 zone magnitude in whole hours
// The zone +15 (magnitude 15, sign clear) is the marker of the local zone,
// resolved at each use (local_time.h); concrete zones run from -15 to +14.
//
// A plain value: copied by value, never allocated. The operations here are
// pure functions of their arguments and of the process-wide zone; no locks.
// All arithmetic is on the value's own fields (days from the civil date), so
// daylight saving of the machine's zone never enters a difference or shift.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

struct DateTime {
  static constexpr uint8_t kNoTime = 255;
  static constexpr int kLocalZone = 15;
  static constexpr int kNoWeekday = 7;

  uint16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  uint8_t hour = kNoTime;
  uint8_t minute = kNoTime;
  uint8_t second = 0;
  uint8_t flags = kNoWeekday;

  // A date with a time (hour 255 for none) in a zone, weekday 7.
  static DateTime Make(int year, int month, int day, int hour = kNoTime, int minute = 0,
                       int second = 0, int zone = kLocalZone);

  // An hour, minute or second; 255 (not given) reads as 0.
  static int FieldOrZero(uint8_t field) { return field == kNoTime ? 0 : field; }

  bool HasTime() const { return hour != kNoTime; }
  bool IsEmpty() const { return year <= 1714; }
  int Weekday() const { return flags & 7; }
  void SetWeekday(int weekday) { flags = static_cast<uint8_t>((flags & ~7) | (weekday & 7)); }
  // The signed zone in hours; 15 is the local-zone marker, not resolved.
  int Zone() const;
  // Writes zone (-15..15) into bits 3-7, keeping the weekday.
  void SetZone(int zone);

  uint64_t ToWord() const;
  static DateTime FromWord(uint64_t word);

  // The same written date and time without any zone shift; a second of 255
  // equals 0; two dates without time are equal on the date alone. The
  // weekday is never compared.
  static bool EqualsExactly(const DateTime& a, const DateTime& b);
  // Seconds from b to a (a - b), zones taken into account; a date without
  // time is not shifted. Exact across daylight-saving changes.
  static int32_t DiffSeconds(const DateTime& a, const DateTime& b);
};
static_assert(sizeof(DateTime) == 8);

// The value shifted to zone (whole hours; 15 = the local zone, which is
// written as the concrete offset). A date without time, or one the calendar
// arithmetic refuses, comes back unchanged.
DateTime ConvertDateToZone(const DateTime& value, int zone);

// Three-way comparison after bringing both values into one zone. A date
// without time counts as local midnight and sorts before 00:00:00 of the
// same day. Only the sign of the result has meaning.
int CompareDateTimes(const DateTime& a, const DateTime& b);
// Three-way comparison of the fields alone, zones and weekdays ignored.
int CompareDateTimeFields(const DateTime& a, const DateTime& b);

// "+03:00", "-05:00", "+00:00".
BmStr FormatZoneOffset(int hours);
