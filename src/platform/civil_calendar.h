// Proleptic Gregorian calendar arithmetic on plain fields.
//
// Stands in for the system's calendar conversions (system time to file time
// and back, and the C library's mktime/gmtime) wherever a date's own fields
// are moved or compared: everything here is integer arithmetic on the
// fields, independent of the machine's zone and of daylight saving.
// Valid for years 1 to 9999 and beyond; no failure.
#pragma once

#include <cstdint>

namespace platform {

struct CivilTime {
  int64_t year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 4;  // 0 Sunday ... 6 Saturday
};

// Days from 1970-01-01 to the given date. A month outside 1-12 carries into
// the year, and the day is counted on from the first of the month, so
// 31 February is 3 March (or 2 March in a leap year), as mktime does.
int64_t DaysFromCivil(int64_t year, int month, int day);

// Seconds from 1970-01-01 00:00:00 to the fields, all read as UTC.
int64_t SecondsFromCivil(int64_t year, int month, int day, int hour, int minute, int second);

// The date, time and weekday of a count of seconds since 1970 read as UTC.
CivilTime CivilFromSeconds(int64_t seconds);

// 0 Sunday ... 6 Saturday.
int WeekdayFromDays(int64_t days);

bool IsLeapYear(int64_t year);
// 28-31; 0 for a month outside 1-12.
int DaysInMonth(int64_t year, int month);

// The check of the system's calendar conversion (system time to file time):
// a year from 1601 (the conversion's floor) to 9999, a day that exists in
// its month, hour below 24, minute and second below 60.
bool IsValidSystemTime(int64_t year, int month, int day, int hour, int minute, int second);

}  // namespace platform
