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

class BmUrl;
class XmDb;
class XmDoc;
class XmForm;

// The full-text provider of a database (XmDb::ftProvider): saves, deletions
// and large fields reach it after the storage has done its part, queries
// ask it for the ids of the objects of a type whose text matches. Only
// Query is required; the other operations default to "nothing to do".
class FulltextSearchProvider {
 public:
  // An object type registered while the provider exists; a failure fails
  // the registration.
  [[nodiscard]] virtual int RegisterObjectType(XmForm* /*form*/) { return 0; }
  virtual void ReservedOp() {}
  [[nodiscard]] virtual int PutDoc(XmDoc* /*doc*/) { return 0; }
  [[nodiscard]] virtual int DeleteDoc(const BmUrl& /*url*/) { return 0; }
  // field: the element's dotted path below the top element; id: the
  // storage's large-field id; content_type: a MIME type, file name or
  // suffix.
  [[nodiscard]] virtual int PutLargeField(const BmUrl& /*url*/, const BmStr& /*field*/,
                                          uint64_t /*id*/, const char* /*bytes*/,
                                          uint64_t /*size*/, const BmStr& /*content_type*/) {
    return 0;
  }
  [[nodiscard]] virtual int DeleteLargeField(const BmUrl& /*url*/, uint64_t /*id*/) { return 0; }
  // The matching ids: integers, or strings for a type with string ids.
  [[nodiscard]] virtual int Query(XmDb* db, const BmStr& object_type, const BmStr& text,
                                  VariantArray* ids) = 0;
  // Query's answer as integers; 3 when an id is not an integer.
  [[nodiscard]] virtual int QueryIds(XmDb* db, const BmStr& object_type, const BmStr& text,
                                     std::vector<int64_t>* ids);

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
