/*
 * Keeps a table of open and close functions, one row per layer and one column per kind. Opening
 * looks up the entry, runs its open function and pairs the new object with the matching close, so
 * the caller can destroy it without knowing which layer made it.
 */
#include "storage/storage_provider_kinds.h"

#include "base/thread_error.h"

namespace {

struct KindEntry {
  OpenStorageFn open = nullptr;
  CloseStorageFn close = nullptr;
};

constexpr uint32_t kKindCount = 3;
KindEntry providerKinds[2][kKindCount];

}  // namespace

void RegisterStorageProviderKind(StorageLayer layer, uint32_t kind, OpenStorageFn open,
                                 CloseStorageFn close) {
  // A kind of 3 or more is dropped silently; registering a pair again replaces its functions.
  if (kind < kKindCount) providerKinds[layer][kind] = {open, close};
}

void ResetStorageProviderKindsForTest() {
  for (auto& layer : providerKinds) {
    for (KindEntry& entry : layer) entry = KindEntry();
  }
}

int OpenStorageProvider(StorageLayer layer, XmDb* db, const StorageConnectParams& params,
                        OpenedStorage* out) {
  const KindEntry* entry = params.kind < kKindCount ? &providerKinds[layer][params.kind] : nullptr;
  if (entry == nullptr || entry->open == nullptr) {
    return RaiseError("No storage provider of this type");
  }
  XmStorageProvider* provider = nullptr;
  if (int status = entry->open(db, params, &provider)) return status;
  *out = {provider, entry->close};
  return 0;
}
