// TReadBufFile: a reader over bytes in memory.
//
// The bytes stay the caller's unless the reader is built to own them (then
// they are freed through the allocator switch). Push-back only moves the
// position back over bytes just delivered. Often built on the stack for
// the length of one call.
#pragma once

#include <cstdint>

#include "base/t_file.h"

class TReadBufFile : public TFile {
 public:
  TReadBufFile(const void* data, uint64_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  // With owns_data set the destructor frees the data.
  TReadBufFile(void* data, uint64_t size, bool owns_data)
      : owns_data_(owns_data), data_(static_cast<const uint8_t*>(data)), size_(size) {}
  ~TReadBufFile() override;

  // Points the reader at other bytes from their start and empties the
  // push-back buffer; ownership does not change and the old data is kept.
  void Attach(const void* data, uint64_t size);

  [[nodiscard]] int ReadRaw(void* buffer, uint64_t n, uint64_t* count) override;
  [[nodiscard]] int Write(const void* bytes, uint64_t n, uint64_t* count) override;
  // The bytes after the position.
  [[nodiscard]] int GetStreamSize(uint64_t* size) override;
  // 3 when fewer than n bytes were delivered; the bytes are not looked at.
  [[nodiscard]] int PushBack(const void* bytes, uint64_t n) override;
  bool CanSetPosition() override { return true; }
  [[nodiscard]] int SetPosition(uint64_t position) override;
  bool GetDirectBuffer(const uint8_t** data, uint64_t* length) override;

  uint64_t position() const { return position_; }

 private:
  bool owns_data_ = false;
  uint64_t position_ = 0;
  const uint8_t* data_;
  uint64_t size_;
};
