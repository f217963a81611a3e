#include "platform/system_clock.h"

#include <time.h>

namespace platform {

void ReadUtcClock(int64_t* seconds, int* milliseconds) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  *seconds = ts.tv_sec;
  if (milliseconds != nullptr) *milliseconds = static_cast<int>(ts.tv_nsec / 1000000);
}

// localtime_r alone reads TZ only once per process; tzset() picks up a
// changed TZ so that the zone is always the current one.
bool LocalUtcOffsetAt(int64_t utc_seconds, int64_t* offset_seconds) {
  tzset();
  const time_t t = static_cast<time_t>(utc_seconds);
  tm local{};
  if (localtime_r(&t, &local) == nullptr) return false;
  *offset_seconds = local.tm_gmtoff;
  return true;
}

bool LocalCivilTime(int64_t utc_seconds, CivilTime* out) {
  tzset();
  const time_t t = static_cast<time_t>(utc_seconds);
  tm local{};
  if (localtime_r(&t, &local) == nullptr) return false;
  out->year = int64_t{local.tm_year} + 1900;
  out->month = local.tm_mon + 1;
  out->day = local.tm_mday;
  out->hour = local.tm_hour;
  out->minute = local.tm_min;
  out->second = local.tm_sec;
  out->weekday = local.tm_wday;
  return true;
}

}  // namespace platform
