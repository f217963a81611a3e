// The remote query-result cache: sequences of queries run on the remote
// data server, kept for an hour under the server's address and the query
// text, so that repeated queries cost no round trip, and dropped when a
// local change makes them stale.
//
// One process-wide mutex guards the cache (at most kLdsQueryCacheMax
// entries; a full cache replaces its last entry). A cached sequence is
// shared by every caller asking the same text of the same server and
// guards its own page fetches.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "storage/xq_query_options.h"
#include "util/bm_url.h"

class XmDoc;

inline constexpr uint64_t kLdsQueryCacheMax = 100;
inline constexpr int64_t kLdsQueryCacheSeconds = 3600;

// The XmLdsSeq of query (page size options.count, else 400 reading all;
// preloading by options.preloadForeignData), through the cache when
// use_cache. *out holds one reference.
[[nodiscard]] int QueryLdsServer(const BmStr& query, const XqQueryOptions& options, bool use_cache,
                                 BmVariant* out);
// An empty URL drops every entry; an object URL the entries naming its
// type's catalog (" persons ", and its base object's).
void InvalidateLdsQueryCache(const BmUrl& url);
// The remote catalogs' record caches that may hold the changed object.
void NotifyLdsObjectChanged(const BmUrl& url, XmDoc* doc);

// Entries now cached (tests) and their keys' texts.
uint64_t LdsQueryCacheCount();
// Seconds since 1970; tests set a fake.
extern int64_t (*LdsQueryCacheClock)();
