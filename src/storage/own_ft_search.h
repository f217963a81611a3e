// The full-text search of a database as the layers below full-text
// indexing see it: the database's own index (XmDb::ownFtIndex) searched
// through one hook, and the database's full-text provider (the "FT-V2"
// road) found through another. Full-text indexing sets both at start-up;
// the XQuery engine's doc-contains and the SQL storage's full-text
// conditions read them. Read without a lock.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bm_str.h"
#include "base/bm_variant.h"

class XmDb;

// The full-text provider of a database: the ids of the objects of a type
// whose text matches a search text.
class FulltextSearchProvider {
 public:
  [[nodiscard]] virtual int Query(XmDb* db, const BmStr& object_type, const BmStr& text,
                                  VariantArray* ids) = 0;

 protected:
  ~FulltextSearchProvider() = default;
};

struct OwnFtSearchHooks {
  // The ascending, duplicate-free ids of the documents of the index (an
  // XmDb::ownFtIndex, not null) that match the query; a query without
  // usable terms gives none and 0. Unset: 4.
  int (*search)(void* own_index, const BmStr& query, std::vector<uint64_t>* ids) = nullptr;
  // The database's provider, or null when it has none. Unset: none.
  FulltextSearchProvider* (*provider)(XmDb* db) = nullptr;
};

OwnFtSearchHooks& GetOwnFtSearchHooks();

// The hook's answer, or 4 when it is unset.
[[nodiscard]] int SearchOwnFtIndex(void* own_index, const BmStr& query,
                                   std::vector<uint64_t>* ids);
// The provider hook's answer; null when it is unset.
FulltextSearchProvider* FindFtProvider(XmDb* db);
