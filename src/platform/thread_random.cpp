/*
 * Offers two separate sources: a linear congruential generator whose state is thread-local and so
 * needs no lock, and kernel random bytes, whose test switch is an atomic shared by all threads.
 */
#include "platform/thread_random.h"

#include <errno.h>
#include <sys/random.h>

#include <atomic>

#include "platform/os_thread.h"
#include "platform/tick_clock.h"

namespace platform {

namespace {

thread_local uint32_t rand_state = 0;
thread_local bool rand_seeded = false;
std::atomic<bool> secure_random_fails{false};

}  // namespace

void SeedThreadRand(uint32_t seed) {
  rand_state = seed;
  rand_seeded = true;
}

int ThreadRand() {
  if (!rand_seeded) SeedThreadRand(static_cast<uint32_t>(GetTickCount64() + CurrentThreadId()));
  // Unsigned arithmetic wraps modulo 2^32 as the generator needs. Seed 1 gives state 2745024,
  // whose upper half is 41, the first value returned.
  rand_state = rand_state * 214013u + 2531011u;
  return static_cast<int>((rand_state >> 16) & 0x7fffu);
}

bool FillSecureRandom(void* bytes, size_t n) {
  if (secure_random_fails.load()) return false;
  auto* p = static_cast<unsigned char*>(bytes);
  while (n > 0) {
    // The kernel may give fewer bytes than asked, so the loop advances until n is used up.
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

void SetSecureRandomFailureForTest(bool fail) { secure_random_fails.store(fail); }

}  // namespace platform
