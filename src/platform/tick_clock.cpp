/*
 * Reads a POSIX clock as one 64-bit nanosecond count and divides it down to the unit each caller
 * wants, so 1 s and 5000000 ns become 1005 ticks.
 */
#include "platform/tick_clock.h"

#include <time.h>

namespace platform {

namespace {

uint64_t ReadNanoseconds(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

uint64_t GetTickCount64() { return ReadNanoseconds(CLOCK_MONOTONIC) / 1000000u; }

uint64_t GetSteadyNanoseconds() { return ReadNanoseconds(CLOCK_MONOTONIC); }

uint64_t GetSystemTime100ns() { return ReadNanoseconds(CLOCK_REALTIME) / 100u; }

}  // namespace platform
