/*
 * Turns clock readings and raw seconds into dates in the local zone, and moves or checks dates on
 * their calendar fields. Two globals hold the configured zone; while it is set, it replaces the
 * system zone in every conversion here. Conversions go through seconds and the platform calendar,
 * and the weekday is set anew from the same result. Functions that can refuse their input answer a
 * status, with 0 for success.
 */
#include "base/local_time.h"

#include "platform/civil_calendar.h"
#include "platform/system_clock.h"

// A separate flag is needed because 0 hours is a valid configured zone and cannot stand for
// "none".
bool ConfiguredTimeZoneSet = false;
int ConfiguredTimeZone = 0;

void SetConfiguredTimeZone(int hours) {
  ConfiguredTimeZone = hours;
  ConfiguredTimeZoneSet = true;
}

void ClearConfiguredTimeZone() {
  ConfiguredTimeZone = 0;
  ConfiguredTimeZoneSet = false;
}

int SetTimeZoneSetting(const char* value) {
  if (value == nullptr || *value == '\0') {
    ClearConfiguredTimeZone();
    return 0;
  }
  const char* p = value;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (*p == '\0') return 13;
  int hours = 0;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 13;
    hours = hours * 10 + (*p - '0');
    // Checking after each digit keeps the number from growing past 159, so a long run of digits
    // cannot overflow. "+03" gives 3, "-15" passes and "16" fails.
    if (hours > 15) return 13;
  }
  // +15 is the local-zone marker of a date, so concrete zones end at +14.
  if (!negative && hours == 15) return 13;
  SetConfiguredTimeZone(negative ? -hours : hours);
  return 0;
}

int GetLocalTimeZoneHours() {
  int64_t now = 0;
  platform::ReadUtcClock(&now, nullptr);
  int64_t offset = 0;
  if (!platform::LocalUtcOffsetAt(now, &offset)) return 0;
  return static_cast<int>(offset / 3600);
}

int ResolveLocalZone() {
  return ConfiguredTimeZoneSet ? ConfiguredTimeZone : GetLocalTimeZoneHours();
}

namespace {

constexpr int64_t kMaxSeconds = 253402300799;  // 9999-12-31 23:59:59

// The zone is only recorded, not applied: t must already be expressed in it.
DateTime FromCivil(const platform::CivilTime& t, int zone) {
  DateTime d =
      DateTime::Make(static_cast<int>(t.year), t.month, t.day, t.hour, t.minute, t.second, zone);
  d.SetWeekday(t.weekday);
  return d;
}

}  // namespace

DateTime GetCurDate(int* milliseconds) {
  int64_t now = 0;
  platform::ReadUtcClock(&now, milliseconds);
  if (ConfiguredTimeZoneSet) {
    // Shifting the seconds before splitting them carries over into the date: 22:30 UTC in zone 3
    // becomes 01:30 of the next day.
    return FromCivil(platform::CivilFromSeconds(now + int64_t{ConfiguredTimeZone} * 3600),
                     ConfiguredTimeZone);
  }
  platform::CivilTime local;
  int64_t offset = 0;
  // Without a usable system zone the result is UTC marked as zone 0, so its fields and zone still
  // agree.
  if (!platform::LocalCivilTime(now, &local) || !platform::LocalUtcOffsetAt(now, &offset)) {
    return FromCivil(platform::CivilFromSeconds(now), 0);
  }
  return FromCivil(local, static_cast<int>(offset / 3600));
}

int DateFromRawSeconds(int64_t seconds, DateTime* date) {
  if (seconds < 0 || seconds > kMaxSeconds) return 3;
  if (ConfiguredTimeZoneSet) {
    *date = FromCivil(platform::CivilFromSeconds(seconds + int64_t{ConfiguredTimeZone} * 3600),
                      ConfiguredTimeZone);
    return 0;
  }
  platform::CivilTime local;
  int64_t offset = 0;
  // The offset is asked for the given moment, not for now, so a summer date keeps its summer
  // offset when converted in winter.
  if (!platform::LocalCivilTime(seconds, &local) || !platform::LocalUtcOffsetAt(seconds, &offset)) {
    return 3;
  }
  *date = FromCivil(local, static_cast<int>(offset / 3600));
  return 0;
}

int DateAddSeconds(const DateTime& date, int32_t seconds, DateTime* out) {
  if (date.year < 1 || date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31) {
    return 3;
  }
  // Zero seconds also counts as whole days, so such a call leaves the time fields untouched.
  const bool whole_days = seconds % 86400 == 0;
  const int64_t base = platform::SecondsFromCivil(
      date.year, date.month, date.day, DateTime::FieldOrZero(date.hour),
      DateTime::FieldOrZero(date.minute), DateTime::FieldOrZero(date.second));
  const int64_t first = platform::SecondsFromCivil(1, 1, 1, 0, 0, 0);
  const int64_t moved = base + seconds;
  if (moved < first || moved > kMaxSeconds) return 3;
  // Dates outside these years are moved without the floor applied below.
  if (date.year >= 1971 && date.year <= 2037) {
    // Dates of the Unix era never step back past its start: a result before
    // 1970 reads as 1970-01-01 00:00:00 in the local zone.
    const int zone = date.Zone() == DateTime::kLocalZone ? ResolveLocalZone() : date.Zone();
    // The moved value is in the date's own zone, so the zone is subtracted to compare in UTC.
    // 1971-01-01 00:00 in zone 3 less 365 days is 1969-12-31 21:00 UTC, and the floor applies.
    if (moved - int64_t{zone} * 3600 < platform::SecondsFromCivil(1970, 1, 1, 0, 0, 0)) {
      DateTime start = DateTime::Make(1970, 1, 1, 0, 0, 0, ResolveLocalZone());
      start.SetWeekday(platform::CivilFromSeconds(0).weekday);
      *out = start;
      return 0;
    }
  }
  const platform::CivilTime t = platform::CivilFromSeconds(moved);
  // Starting from a copy keeps the zone and any time fields not overwritten. An hour of 255
  // survives a step of 86400 seconds, but a step of 3600 turns it into 1.
  DateTime r = date;
  r.year = static_cast<uint16_t>(t.year);
  r.month = static_cast<uint8_t>(t.month);
  r.day = static_cast<uint8_t>(t.day);
  if (!whole_days) {
    r.hour = static_cast<uint8_t>(t.hour);
    r.minute = static_cast<uint8_t>(t.minute);
    r.second = static_cast<uint8_t>(t.second);
  }
  r.SetWeekday(t.weekday);
  *out = r;
  return 0;
}

int ValidateDate(const DateTime& date) {
  // A date without a month passes before its other fields are looked at.
  if (date.month == 0) return 0;
  if (date.year < 1601 || date.year > 9999) return 14;
  // The month's upper bound is tested first, so DaysInMonth is asked only about months 1 to 12.
  if (date.month > 12 || date.day < 1 || date.day > platform::DaysInMonth(date.year, date.month)) {
    return 14;
  }
  if (DateTime::FieldOrZero(date.hour) > 23 || DateTime::FieldOrZero(date.minute) > 59 ||
      DateTime::FieldOrZero(date.second) > 59) {
    return 14;
  }
  return 0;
}
