// TCacheWriter: a 16 KB write cache in front of another stream.
//
// Every byte passes through the cache; a full cache goes to the inner stream
// only when more bytes arrive, on FlushOutput or on Close. Releasing the
// writer without Close or FlushOutput loses the cached bytes. Close writes
// the rest, closes the inner stream and consumes the caller's reference,
// also when the final write fails (its status is then returned).
#pragma once

#include <cstdint>

#include "base/t_cache_reader.h"
#include "base/t_file.h"

class TCacheWriter : public TFile {
 public:
  explicit TCacheWriter(TFile* inner) : inner_(inner) { inner_->AddRef(); }
  ~TCacheWriter() override;

  [[nodiscard]] int Write(const void* bytes, uint64_t n, uint64_t* count) override;
  [[nodiscard]] int FlushOutput() override;
  [[nodiscard]] int Close() override;
  [[nodiscard]] int ReadRaw(void* buffer, uint64_t n, uint64_t* count) override;

 private:
  // Writes the cached bytes to the inner stream, recording the status there.
  int WriteCache();

  TFile* inner_;
  uint8_t cache_[kStreamCacheSize];
  uint64_t used_ = 0;
};
