#include "storage/storage_file_path.h"

namespace {

thread_local int storage_file_access = 0;

// Lifts the check for one mapping; nested and re-entered mappings keep it
// lifted until the outermost one ends.
class StorageFileAccessScope {
 public:
  StorageFileAccessScope() { ++storage_file_access; }
  ~StorageFileAccessScope() { --storage_file_access; }
  StorageFileAccessScope(const StorageFileAccessScope&) = delete;
  StorageFileAccessScope& operator=(const StorageFileAccessScope&) = delete;
};

}  // namespace

int StorageUrlToFilePath(const BmUrl& url, BmStr* path) {
  StorageFileAccessScope scope;
  return url.ToFilePath(path);
}

bool StorageFileAccessActive() { return storage_file_access != 0; }
