#include "storage/own_ft_search.h"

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
