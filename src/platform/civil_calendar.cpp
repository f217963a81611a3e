/*
 * Turns calendar fields into a count of days or seconds from 1970-01-01 and back, with no shared
 * state. Both directions count years from March, so the leap day falls at the end of the year and
 * a 400-year era has a fixed 146097 days. A time before 1970 is split with floor division, so
 * second -1 is day -1 at 23:59:59.
 */
#include "platform/civil_calendar.h"

namespace platform {

namespace {

// Floor division for the negative offsets of months and days before 1970.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Howard Hinnant's days_from_civil for a month in 1-12.
int64_t DaysFromCivilNormal(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t mp = (m + 9) % 12;
  // March is month 0 here, and the formula gives the month starts 0, 31, 61, 92 and so on: for 1
  // May mp is 2 and (153 * 2 + 2) / 5 is 61.
  const int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

int64_t DaysFromCivil(int64_t year, int month, int day) {
  int64_t m0 = static_cast<int64_t>(month) - 1;
  // Month 14 of 2023 gives m0 13, which becomes February 2024; month 0 gives m0 -1, December of
  // the year before.
  year += FloorDiv(m0, 12);
  m0 -= FloorDiv(m0, 12) * 12;
  return DaysFromCivilNormal(year, static_cast<int>(m0) + 1, 1) + day - 1;
}

int64_t SecondsFromCivil(int64_t year, int month, int day, int hour, int minute, int second) {
  return DaysFromCivil(year, month, day) * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 +
         second;
}

int WeekdayFromDays(int64_t days) {
  // 1970-01-01 was a Thursday.
  return static_cast<int>(days + 4 - FloorDiv(days + 4, 7) * 7);
}

CivilTime CivilFromSeconds(int64_t seconds) {
  CivilTime t;
  const int64_t days = FloorDiv(seconds, 86400);
  const int64_t rest = seconds - days * 86400;
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  t.weekday = WeekdayFromDays(days);
  // civil_from_days
  const int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing: the last day of an era, doe 146096, gives (146096 -
  // 100 + 4 - 1) / 365 = 399, not 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = yoe + era * 400 + (t.month <= 2);
  return t;
}

bool IsLeapYear(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsValidSystemTime(int64_t year, int month, int day, int hour, int minute, int second) {
  return year >= 1601 && year <= 9999 && day >= 1 && day <= DaysInMonth(year, month) && hour >= 0 &&
         hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60;
}

}  // namespace platform
