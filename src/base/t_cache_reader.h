// TCacheReader: a 16 KB read cache in front of another stream.
//
// Holds one reference to the inner stream. Requests of 16384 bytes or more
// bypass an empty cache. Pushed-back bytes go into the cache when they fit.
#pragma once

#include <cstdint>

#include "base/t_file.h"

inline constexpr uint64_t kStreamCacheSize = 16384;

class TCacheReader : public TFile {
 public:
  explicit TCacheReader(TFile* inner) : inner_(inner) { inner_->AddRef(); }
  ~TCacheReader() override { inner_->Release(); }

  [[nodiscard]] int ReadRaw(void* buffer, uint64_t n, uint64_t* count) override;
  [[nodiscard]] int PushBack(const void* bytes, uint64_t n) override;
  [[nodiscard]] int Write(const void* bytes, uint64_t n, uint64_t* count) override;

 private:
  TFile* inner_;
  uint8_t cache_[kStreamCacheSize];
  uint64_t offset_ = 0;
  uint64_t available_ = 0;
};
