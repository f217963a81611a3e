// TWriteBufFile: a writer into a buffer of fixed capacity that the caller
// owns. A write that does not fit stores what fits and answers 7.
#pragma once

#include <cstdint>

#include "base/t_file.h"

class TWriteBufFile : public TFile {
 public:
  TWriteBufFile(void* buffer, uint64_t capacity)
      : buffer_(static_cast<uint8_t*>(buffer)), capacity_(capacity) {}

  [[nodiscard]] int ReadRaw(void* buffer, uint64_t n, uint64_t* count) override;
  [[nodiscard]] int Write(const void* bytes, uint64_t n, uint64_t* count) override;

  // Bytes written so far.
  uint64_t used() const { return used_; }

 private:
  uint64_t used_ = 0;
  uint8_t* buffer_;
  uint64_t capacity_;
};
