// The XQuery result cache as the evaluator sees it: a lookup by query text
// before evaluating and an offer of a slow result afterwards, with the tick
// clock that times an evaluation. Until the cache itself is built every
// lookup misses and nothing is kept; tests install recording doubles and
// their own clock, then restore the table. Read without a lock.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

class BmObject;

struct XqResultCacheHooks {
  // True with the cached result (one reference added) for exactly text.
  bool (*lookup)(const BmStr& text, BmObject** out) = nullptr;
  // Keeps result (adds its own reference) under text, with the atom of the
  // catalog's top element (0: none).
  void (*store)(const BmStr& text, uint64_t tag, BmObject* result) = nullptr;
  // Milliseconds of a clock that never wraps; unset: the monotonic clock.
  uint64_t (*ticks)() = nullptr;
};
XqResultCacheHooks& GetXqResultCacheHooks();

// Evaluations that took at least this long are offered to the cache.
inline constexpr uint64_t kXqCacheMinMilliseconds = 1500;

uint64_t XqTicks();
