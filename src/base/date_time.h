// DateTime: the 8-byte date value that script values and documents carry.
//
// A plain record, copied and passed by value as one 64-bit word (year in the
// lowest 16 bits, flags in the highest 8). Its arithmetic, comparisons and
// texts live with the date utilities; the base runtime only stores it and
// reaches those operations through the runtime hooks.
//
// Layout, byte by byte:
//   0-1  year, unsigned little-endian; at or below 1714 marks an empty date
//   2    month 1-12, 0 when only the year is given
//   3    day 1-31, 0 when only year and month are given
//   4    hour 0-23, 255 when the date has no time part
//   5    minute 0-59, 255 when not given
//   6    second 0-59, 255 when not given
//   7    flags: bits 0-2 weekday (7 = none), bit 3 zone sign, bits 4-7 zone
//        magnitude in hours (magnitude 15 with a clear sign = the local zone)
#pragma once

#include <cstdint>

struct DateTime {
  uint16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  uint8_t hour = 255;
  uint8_t minute = 255;
  uint8_t second = 255;
  uint8_t flags = 7;

  bool HasTime() const { return hour != 255; }
};
static_assert(sizeof(DateTime) == 8);
