// A list of URLs that scripts append to while request threads read it (the
// preloaded design files of the desktop client): appends take the lock
// exclusively, readers share it and get copies.
#pragma once

#include <cstdint>
#include <shared_mutex>

#include "host/url_array.h"
#include "util/bm_url.h"

class GuardedUrlList {
 public:
  GuardedUrlList() = default;
  GuardedUrlList(const GuardedUrlList&) = delete;
  GuardedUrlList& operator=(const GuardedUrlList&) = delete;
  ~GuardedUrlList() { ClearUrlArray(&urls_); }

  // Appends a copy; duplicates are kept. 0 or 5.
  [[nodiscard]] int Append(const BmUrl& url);
  // Copies of every URL in order into *out (emptied first). 0 or 5.
  [[nodiscard]] int CopyTo(UrlArray* out);
  uint64_t Count();

 private:
  std::shared_mutex lock_;
  UrlArray urls_;
};
