/*
 * Holds the array behind a reader-writer lock: copying and counting may overlap, while an append
 * waits until no reader or other writer is inside.
 */
#include "app/guarded_url_list.h"

#include <mutex>

int GuardedUrlList::Append(const BmUrl& url) {
  std::unique_lock<std::shared_mutex> guard(lock_);
  return AppendUrlCopy(&urls_, url);
}

int GuardedUrlList::CopyTo(UrlArray* out) {
  ClearUrlArray(out);
  std::shared_lock<std::shared_mutex> guard(lock_);
  for (const BmUrl* url : urls_) {
    if (int status = AppendUrlCopy(out, *url)) return status;
  }
  return 0;
}

uint64_t GuardedUrlList::Count() {
  std::shared_lock<std::shared_mutex> guard(lock_);
  return urls_.count;
}
