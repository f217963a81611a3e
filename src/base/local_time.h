// The server's clock, its local zone and calendar arithmetic on DateTime.
//
// The local zone is the configured zone ("TIME-ZONE", set once at start-up
// by the settings reader) when one is set, otherwise the system's offset in
// force now, in whole hours. With a configured zone the clock reports UTC
// shifted into that zone. The system zone is never cached: it is read from
// tzdata at each call.
#pragma once

#include <cstdint>

#include "base/date_time.h"

// Set by the settings reader before other threads run; read without a lock.
extern bool ConfiguredTimeZoneSet;
extern int ConfiguredTimeZone;

void SetConfiguredTimeZone(int hours);
void ClearConfiguredTimeZone();
// The value of "TIME-ZONE": an optional '+' or '-' and decimal digits.
// Null or empty clears the configured zone; a malformed value or a zone
// outside -15..+14 returns 13 and changes nothing.
[[nodiscard]] int SetTimeZoneSetting(const char* value);

// The system's current offset from UTC in whole hours, east positive,
// daylight saving included, truncated toward zero (+5:30 gives 5); 0 when
// the system cannot tell.
int GetLocalTimeZoneHours();
// The zone the marker 15 stands for: the configured zone, else the system's.
int ResolveLocalZone();

// The current date and time with its weekday and zone; the milliseconds of
// the same reading go to *milliseconds when given.
DateTime GetCurDate(int* milliseconds = nullptr);

// The local calendar time of seconds since 1970 UTC, weekday set: in the
// configured zone when one is set, else in the system's zone (the offset in
// force at that moment). 3 when the seconds are negative or beyond 9999.
[[nodiscard]] int DateFromRawSeconds(int64_t seconds, DateTime* date);

// date moved by seconds on its own fields (hour, minute and second of 255
// read as 0). A whole number of days moves only the date and keeps the time
// fields as they are, so a date without time stays without time. The result
// keeps the zone bits of date and gets the new weekday. 3 (out unchanged)
// when date is not a calendar date or the result leaves years 1-9999.
[[nodiscard]] int DateAddSeconds(const DateTime& date, int32_t seconds, DateTime* out);

// 0 for a valid date or one without month; 14 ("Invalid date") for a year
// before 1601 or after 9999, or a month, day, hour, minute or second out of
// range (255 in the time fields reads as 0).
[[nodiscard]] int ValidateDate(const DateTime& date);
