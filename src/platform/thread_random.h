// Random numbers: the per-thread generator and the system's secure source.
//
// Stands in for the C run-time generator (rand/srand: one state per thread,
// values 0..32767, the same linear congruential steps) and the system's
// cryptographic random source. The per-thread generator is for non-secret
// choices only; a thread that never seeded it is seeded from its thread id
// and the tick counter at its first draw, so that threads do not repeat one
// another's sequences.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr int kThreadRandMax = 32767;

// Seeds the calling thread's generator.
void SeedThreadRand(uint32_t seed);

// The next value 0..32767 of the calling thread's generator.
int ThreadRand();

// A value in [a, b] scaled from one ThreadRand draw (coarse: at most 32768
// distinct values), rounded to the nearest.
inline uint64_t DrawCoarse(uint64_t a, uint64_t b) {
  const double r = ThreadRand();
  return a + static_cast<uint64_t>(r * static_cast<double>(b - a) / 32767.0 + 0.5);
}

// Fills n bytes from the kernel's random source. False (bytes undefined)
// when the source cannot give them.
[[nodiscard]] bool FillSecureRandom(void* bytes, size_t n);

// Test seam: while set, FillSecureRandom fails.
void SetSecureRandomFailureForTest(bool fail);

}  // namespace platform
