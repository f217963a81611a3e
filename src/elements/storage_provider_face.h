// XmStorageProviderFace: what string values ask of the storage provider
// that holds a document's large fields, and the lookup of the provider that
// serves a URL.
//
// Providers live in the storage folder, above this one: their class derives
// from this face, and the storage layer sets the lookup hook at start-up.
// Without the hook no URL has a provider. Tests set a fake.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

class BmBlock;
class BmUrl;

class XmStorageProviderFace {
 public:
  // Appends the bytes of the large field id of the document at doc_url to
  // out; content_type and size are what the element knows of the value. 0,
  // or a failure with its message raised.
  [[nodiscard]] virtual int LoadLargeField(const BmUrl& doc_url, uint64_t id,
                                           const BmStr& content_type, uint64_t size,
                                           BmBlock* out) = 0;

 protected:
  ~XmStorageProviderFace() = default;
};

struct StorageProviderHooks {
  // The provider that serves url (borrowed), or null.
  XmStorageProviderFace* (*get_storage_provider)(const BmUrl& url) = nullptr;
};

StorageProviderHooks& GetStorageProviderHooks();

// The hook's answer, or null without a hook.
XmStorageProviderFace* GetStorageProvider(const BmUrl& url);
