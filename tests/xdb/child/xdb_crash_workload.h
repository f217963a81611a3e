// The crash tests' workload, generated alike in the child that runs it and
// in the test that checks what survived: operation i of a seed is always
// the same.
#pragma once

#include <cstdint>

enum CrashOpKind : int {
  kCrashPut = 0,    // store record id with num (inserted or replaced)
  kCrashDelete,     // delete the records of id
  kCrashAgentPass,  // the clock moves 31 s on and the agent flushes
  kCrashFlush,      // a flush whose journals stay (a later crash undoes it)
  kCrashCommit,     // commit and open again
};

struct CrashOp {
  int kind;
  int64_t id;
  int64_t num;
  uint32_t pad;  // length of the record's padding: rows of every size
};

inline uint64_t CrashMix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

inline CrashOp CrashOpAt(uint64_t seed, uint64_t i) {
  const uint64_t r = CrashMix(seed * 1000003u + i);
  const uint64_t roll = r % 100;
  CrashOp op{kCrashPut, static_cast<int64_t>(1 + (r >> 8) % 150),
             static_cast<int64_t>((r >> 20) % 100000), static_cast<uint32_t>((r >> 40) % 5000)};
  if (roll >= 70) op.kind = kCrashDelete;
  if (roll >= 85) op.kind = kCrashAgentPass;
  if (roll >= 93) op.kind = kCrashFlush;
  if (roll >= 98) op.kind = kCrashCommit;
  return op;
}
