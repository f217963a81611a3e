// The system clock and the local time zone.
//
// Stands in for the system's time queries: the clock is clock_gettime
// (CLOCK_REALTIME), the local zone comes from tzdata through localtime_r
// and tm_gmtoff, and is always taken for the moment asked about, never
// cached, so a change between standard and daylight time is seen at once.
#pragma once

#include <cstdint>

#include "platform/civil_calendar.h"

namespace platform {

// Seconds since 1970-01-01 00:00:00 UTC and the milliseconds past them.
void ReadUtcClock(int64_t* seconds, int* milliseconds);

// The local zone's offset from UTC in seconds, east positive, in force at
// the given moment. False when the system cannot tell.
bool LocalUtcOffsetAt(int64_t utc_seconds, int64_t* offset_seconds);

// The local calendar time of a moment, with its weekday. False when the
// system cannot convert the moment.
bool LocalCivilTime(int64_t utc_seconds, CivilTime* out);

}  // namespace platform
