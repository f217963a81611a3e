/*
 * Keeps the process's one table of storage entries and wraps some of them, so that a caller gets a
 * fixed answer from an unset entry instead of a call through null.
 */
#include "documents/storage_services.h"

StorageServices& GetStorageServices() {
  static StorageServices services;
  return services;
}

XmStorageProvider* GetDocStorageProvider(const BmUrl& url) {
  auto* fn = GetStorageServices().get_storage_provider;
  return fn != nullptr ? fn(url) : nullptr;
}

bool IsRemoteUrl(const BmUrl& url) {
  auto* fn = GetStorageServices().is_remote;
  return fn != nullptr && fn(url);
}

int ParseObjectDocUrlPath(const BmStr& path, BmStr* object_type, BmVariant* id) {
  auto* fn = GetStorageServices().parse_object_doc_url_path;
  // An unset entry leaves both outputs untouched, so they mean something only after 0.
  return fn != nullptr ? fn(path, object_type, id) : 3;
}

int GetOldStyleObjectDocId(const BmUrl& url, int64_t* id) {
  auto* fn = GetStorageServices().get_old_style_object_doc_id;
  return fn != nullptr ? fn(url, id) : 3;
}

bool ReplaceSharedDoc(BmObject* db, XmDoc* old, XmDoc* replacement) {
  auto* fn = GetStorageServices().replace_shared_doc;
  return fn != nullptr && fn(db, old, replacement);
}

// Status 0 alone does not promise a database: with the entry unset *db stays null, so test both.
int ObtainDb(const BmStr& name, BmObject** db) {
  *db = nullptr;
  auto* fn = GetStorageServices().obtain_db;
  return fn != nullptr ? fn(name, db) : 0;
}
