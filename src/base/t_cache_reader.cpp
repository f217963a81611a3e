/*
 * Serves small reads by copying from a cache that one read of the inner stream refills, so many
 * small requests cost few inner calls. ReadRaw and PushBack share offset_ and available_: the
 * unread bytes are the available_ bytes at cache_ + offset_, and their sum stays within the cache
 * size.
 */
#include "base/t_cache_reader.h"

#include <cstring>

#include "base/status_code.h"

int TCacheReader::ReadRaw(void* buffer, uint64_t n, uint64_t* count) {
  if (available_ == 0) {
    if (n >= kStreamCacheSize) return inner_->Read(buffer, n, count);
    uint64_t got = 0;
    // available_ is still 0 when the refill fails, so the next call asks the inner stream again.
    if (int status = inner_->Read(cache_, kStreamCacheSize, &got)) {
      *count = 0;
      return status;
    }
    offset_ = 0;
    available_ = got;
  }
  uint64_t take = n < available_ ? n : available_;
  memcpy(buffer, cache_ + offset_, take);
  if (take < available_) {
    offset_ += take;
    available_ -= take;
  } else {
    offset_ = available_ = 0;
  }
  *count = take;
  return 0;
}

int TCacheReader::PushBack(const void* bytes, uint64_t n) {
  if (kStreamCacheSize - available_ < n) return TFile::PushBack(bytes, n);
  // With offset_ 100, 30 bytes fit in the gap before the unread ones and offset_ becomes 70. With
  // offset_ 10 and 50 unread bytes, those first move to index 30, hence memmove for the overlap,
  // and offset_ becomes 0.
  if (offset_ >= n) {
    offset_ -= n;
  } else {
    memmove(cache_ + n, cache_ + offset_, available_);
    offset_ = 0;
  }
  memcpy(cache_ + offset_, bytes, n);
  available_ += n;
  return 0;
}

int TCacheReader::Write(const void*, uint64_t, uint64_t* count) {
  *count = 0;
  return kStatusNotSupported;
}
