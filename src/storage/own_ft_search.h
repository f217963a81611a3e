// The XQuery engine's road to a database's own full-text index: the
// engine sits below full-text indexing, which sets this hook at start-up.
// Read without a lock.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bm_str.h"

struct OwnFtSearchHooks {
  // The ascending, duplicate-free ids of the documents of the index (an
  // XmDb::ownFtIndex, not null) that match the query; a query without
  // usable terms gives none and 0. Unset: 4.
  int (*search)(void* own_index, const BmStr& query, std::vector<uint64_t>* ids) = nullptr;
};

OwnFtSearchHooks& GetOwnFtSearchHooks();

// The hook's answer, or 4 when it is unset.
[[nodiscard]] int SearchOwnFtIndex(void* own_index, const BmStr& query,
                                   std::vector<uint64_t>* ids);
