// The XQuery result cache as the evaluator sees it: a lookup by query text
// before evaluating and an offer of a slow result afterwards, with the tick
// clock that times an evaluation. InstallXQuery sets the lookup and the
// store to the cache below; tests may install recording doubles and their
// own clock, then restore the table. Read without a lock.
//
// The cache keeps up to 200 results, each under the tenant of the
// application that ran the query and its text (one tenant never sees
// another's records), with the name atom of the catalog it read; a change
// of that catalog drops it. A block-file catalog query's record list is
// kept as its record references (16 bytes a record, the catalog held open),
// and each hit is a new list of its own over them, its records read as it
// is walked; any other result is kept as an array of its items, and a hit
// is a new array of its own holding them, so a script changing its array
// changes no later hit (the records themselves are shared). The entries
// together are counted against a byte bound (kXqCacheMaxBytes).
#pragma once

#include <cstdint>
#include <string>

#include "base/bm_str.h"

class BmObject;

struct XqResultCacheHooks {
  // True with the cached result (one reference added) for exactly text.
  bool (*lookup)(const BmStr& text, BmObject** out) = nullptr;
  // Keeps result (adds its own reference) under text, with the atom of the
  // catalog's top element (0: none), unless entries were dropped since the
  // evaluation began (drops_before: drop_count's answer then).
  void (*store)(const BmStr& text, uint64_t tag, BmObject* result, uint64_t drops_before) = nullptr;
  // How many times entries have been dropped so far; unset: never.
  uint64_t (*drop_count)() = nullptr;
  // Milliseconds of a clock that never wraps; unset: the monotonic clock.
  uint64_t (*ticks)() = nullptr;
};
XqResultCacheHooks& GetXqResultCacheHooks();

// Evaluations that took at least this long are offered to the cache.
inline constexpr uint64_t kXqCacheMinMilliseconds = 1500;
// Entries kept before a store evicts the least recently used one.
inline constexpr uint64_t kXqCacheMaxEntries = 200;
// The bytes all entries together may be counted as: a record reference 16,
// an item of an array 16 and its text, and an element item
// kXqCacheElementBytes more. A store evicts the least recently used entries
// until the new one fits; one larger than the bound is not kept.
inline constexpr uint64_t kXqCacheMaxBytes = uint64_t{64} << 20;
inline constexpr uint64_t kXqCacheElementBytes = 1024;
// An entry unused for longer than this is swept out at the next store.
inline constexpr int64_t kXqCacheMaxIdleSeconds = 8000;

uint64_t XqTicks();

// The cache itself. scope names the tenant ("" for the global application);
// now is in seconds since 1970. A hit copies the cached items into a new
// array (false when that copy fails: the query runs again).
bool LookupXQueryResult(const std::string& scope, const BmStr& text, int64_t now, BmObject** out);
// Writes "CACHING XQUERY RESULT: " + text to the default log (outside the
// lock), sweeps idle entries, evicts the least recently used ones at 200
// entries or past the byte bound, and keeps result's record references or
// its items in an array of its own. Best effort. A result
// whose evaluation overlapped a drop (drops_before is no longer
// XQueryCacheDropCount) may have read the records the drop was about, so
// it is not kept.
void CacheXQueryResult(const std::string& scope, const BmStr& text, uint64_t tag,
                       BmObject* result, int64_t now, uint64_t drops_before);
// The number of drops (DropXQueryCacheEntries, ClearXQueryCache) so far.
uint64_t XQueryCacheDropCount();
// Drops the entries of the catalog of that name atom and those that read
// no known catalog (tag 0).
void DropXQueryCacheEntries(uint64_t tag);
uint64_t XQueryCacheSize();
// The bytes the entries are counted as together.
uint64_t XQueryCacheBytes();
void ClearXQueryCache();

// The hooks' forms: the current application's tenant and the wall clock.
bool LookupXQueryResultNow(const BmStr& text, BmObject** out);
void CacheXQueryResultNow(const BmStr& text, uint64_t tag, BmObject* result,
                          uint64_t drops_before);
