// Unique identifiers and random numbers of the process.
//
// The process counter starts at 9999 and is shared by MakeUniqueID, the
// unique ids of threads and the process start id; every value is taken once.
//
// MakeUniqueID(false) is the steady clock in nanoseconds shifted left by 12
// plus a counter value, raised past the newest one issued when it is not
// above it: unique and rising within the process. MakeUniqueID(true) is the
// wall clock in microseconds shifted left by 12, ORed with a random part of
// 31 bits (or, with a node slot set, the slot in bits 24..31 and 24 random
// bits below); identifiers whose clock bits could overlap are checked against
// each other under a lock, so the process never issues one twice.
//
// All functions may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/bm_str.h"

// The process counter; the next value to be taken.
extern std::atomic<uint64_t> UniqueNumberCounter;

// Takes the counter's current value and advances it.
uint64_t TakeUniqueNumber();

uint64_t MakeUniqueID(bool random);

// The two steps of a random identifier, apart for tests: the identifier of
// a wall-clock reading (100 ns ticks since 1970), a 31-bit random number and
// a node slot (-1 for none); and the check that issues it, false when an
// equal identifier was issued before.
uint64_t ComposeRandomId(uint64_t time_100ns, uint64_t random31, int slot);
bool TryIssueRandomId(uint64_t id);

// The node slot carried by random identifiers: 0..255, or -1 for none.
// Returns 3 for a value outside that range ("Invalid slot value" is the
// caller's message).
[[nodiscard]] int SetUniqueIDSlot(int slot);
int GetUniqueIDSlot();

// length characters of version-4 UUID texts ("xxxxxxxx-xxxx-4xxx-yxxx-
// xxxxxxxxxxxx", lower case), one after another; "" for 0. Every UUID takes
// fresh bytes from the kernel's random source: when it cannot give them, out
// is left empty and "Unable to read random bytes" is raised (8). There is no
// weaker fallback, because these texts serve as session ids.
[[nodiscard]] int MakeUniqueStrID(uint32_t length, BmStr* out);

// An integer in [a, b] from the calling thread's generator; (b - a) below
// 65536 draws one value, larger ranges two.
int64_t RandomInRange(int64_t a, int64_t b);

// a + rand() * (b - a) / 32767, rounded: a resolution of (b - a) / 32767,
// the two ends reached half as often as the values between them.
uint64_t RandomInRangeCoarse(uint64_t a, uint64_t b);
