/*
 * Finds a URL's storage provider through one process-wide hook table, whose hook starts out null.
 */
#include "elements/storage_provider_face.h"

StorageProviderHooks& GetStorageProviderHooks() {
  static StorageProviderHooks hooks;
  return hooks;
}

XmStorageProviderFace* GetStorageProvider(const BmUrl& url) {
  auto hook = GetStorageProviderHooks().get_storage_provider;
  return hook != nullptr ? hook(url) : nullptr;
}
