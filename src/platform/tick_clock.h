// Clock readings for ticks, unique numbers and random identifiers.
//
// Stands in for the system's tick counter, performance counter and system
// time. Ticks are 64-bit milliseconds of the monotonic clock: they never wrap
// and never go back. System time follows the wall clock and may jump.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds of the monotonic clock (counted from an arbitrary start).
uint64_t GetTickCount64();

// Nanoseconds of the monotonic clock.
uint64_t GetSteadyNanoseconds();

// The wall clock in 100-nanosecond ticks since 1 January 1970 UTC.
uint64_t GetSystemTime100ns();

}  // namespace platform
