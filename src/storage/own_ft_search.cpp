/*
 * Forwards full-text queries to the hooks installed at start-up and narrows a provider's variant
 * answer to plain integer ids.
 */
#include "storage/own_ft_search.h"

#include "base/bm_object.h"

OwnFtSearchHooks& GetOwnFtSearchHooks() {
  static OwnFtSearchHooks hooks;
  return hooks;
}

int SearchOwnFtIndex(void* own_index, const BmStr& query, std::vector<uint64_t>* ids) {
  ids->clear();
  auto* search = GetOwnFtSearchHooks().search;
  return search != nullptr ? search(own_index, query, ids) : 4;
}

FulltextSearchProvider* FindFtProvider(XmDb* db) {
  auto* provider = GetOwnFtSearchHooks().provider;
  return provider != nullptr ? provider(db) : nullptr;
}

int FulltextSearchProvider::QueryIds(XmDb* db, const BmStr& object_type, const BmStr& text,
                                     std::vector<int64_t>* ids) {
  ids->clear();
  VariantArray values;
  int status = Query(db, object_type, text, &values);
  // The first id that is not an integer ends the loop with 3; the values are still released below,
  // and the ids gathered so far are dropped.
  for (uint64_t i = 0; status == 0 && i < values.count; ++i) {
    if (values[i]->kind != kKindInteger) {
      status = 3;
    } else {
      ids->push_back(values[i]->integer);
    }
  }
  for (BmVariant* value : values) ReleaseValueObject(*value);
  FreeVariantArray(&values);
  if (status != 0) ids->clear();
  return status;
}
