// URL mappings: rewrite a URL prefix into another URL before dispatch.
//
// The process-wide list keeps the mappings in the order they were added; it
// only grows (from the "MAP-URL" settings at start-up and the script
// function "AddUrlMapping" at any time) and is freed at exit. A mapping may
// be added while other threads load: readers walk the list without a lock
// and see each mapping whole or not at all; additions are serialised. A
// mapping, once added, never moves or changes.
//
// A prefix matches the URL's text byte for byte and may end inside a
// segment ("x-app://ab" also rewrites "x-app://abc/p"). A mapped URL may be
// mapped again; a chain longer than kMaxUrlMappingHops (a replacement that
// begins with its own prefix, or a cycle) fails with "Too many url mapping
// redirections: " and the URL asked for (8).
#pragma once

#include <cstdint>

#include "util/bm_url.h"

struct UrlMapping {
  BmUrl prefix;
  BmUrl replacement;
};

inline constexpr int kMaxUrlMappingHops = 16;

// Appends a mapping; 5 when memory runs out.
[[nodiscard]] int AddUrlMapping(const BmUrl& prefix, const BmUrl& replacement);
// Parses both texts against base (a parse failure is returned and nothing
// is added), then appends.
[[nodiscard]] int AddUrlMappingText(const char* prefix, const char* replacement,
                                    const BmUrl& base);
// A "MAP-URL" setting: the value split at its first blank into a prefix and
// a replacement, both trimmed; added when both are non-empty (0 otherwise).
[[nodiscard]] int AddUrlMappingSetting(const char* value, const BmUrl& base);

// The URL after every mapping that applies, in turn: *mapped says whether
// any did. 8 (raised) when the chain is too long.
[[nodiscard]] int MapUrl(const BmUrl& url, BmUrl* out, bool* mapped);

uint64_t UrlMappingCount();
// Frees every mapping; tests only (no other thread may be dispatching).
void ClearUrlMappingsForTest();
