// TFixedReader: at most a fixed number of bytes of another stream (a body
// bounded by its Content-Length, a MIME part of known length). Holds one
// reference to the inner stream; the inner stream continues right after
// the bytes read through the reader.
#pragma once

#include <cstdint>

#include "base/t_file.h"

class TFixedReader : public TFile {
 public:
  TFixedReader(TFile* inner, uint64_t limit) : inner_(inner), limit_(limit) { inner_->AddRef(); }
  ~TFixedReader() override { inner_->Release(); }

  [[nodiscard]] int ReadRaw(void* buffer, uint64_t n, uint64_t* count) override;
  bool GetDirectBuffer(const uint8_t** data, uint64_t* length) override;
  // What is left of the limit plus the bytes pushed back.
  bool IsSizeKnown(uint64_t* size) override;
  [[nodiscard]] int Write(const void* bytes, uint64_t n, uint64_t* count) override;

 private:
  TFile* inner_;
  uint64_t limit_;
  uint64_t consumed_ = 0;
};
