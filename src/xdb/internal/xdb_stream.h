// Reading and composing the big-endian metadata streams of a catalog file.
#pragma once

#include <cstdint>

#include "base/bm_block.h"
#include "xdb/xdb_format.h"

// Reads a stream from the front; every read past the end fails.
class XdbStreamReader {
 public:
  explicit XdbStreamReader(const BmBlock& stream) : data_(stream.data), left_(stream.size) {}

  bool Read16(uint64_t* value) { return Take(2, value, &GetBE16); }
  bool Read32(uint64_t* value) { return Take(4, value, &GetBE32); }
  // The bytes up to the next zero byte, which is consumed; false when the
  // stream ends first.
  bool ReadZText(const char** text, uint64_t* length) {
    for (uint64_t i = 0; i < left_; ++i) {
      if (data_[i] != 0) continue;
      *text = reinterpret_cast<const char*>(data_);
      *length = i;
      data_ += i + 1;
      left_ -= i + 1;
      return true;
    }
    return false;
  }
  uint64_t left() const { return left_; }

 private:
  bool Take(uint64_t n, uint64_t* value, uint64_t (*get)(const uint8_t*)) {
    if (left_ < n) return false;
    *value = get(data_);
    data_ += n;
    left_ -= n;
    return true;
  }

  const uint8_t* data_;
  uint64_t left_;
};

// Appends to a stream; the first failing write sticks in status().
class XdbStreamWriter {
 public:
  explicit XdbStreamWriter(BmBlock* stream) : stream_(stream) {}

  void Put16(uint64_t value) {
    uint8_t bytes[2];
    PutBE16(bytes, value);
    Put(bytes, 2);
  }
  void Put32(uint64_t value) {
    uint8_t bytes[4];
    PutBE32(bytes, value);
    Put(bytes, 4);
  }
  void Put(const void* bytes, uint64_t n) {
    uint64_t written = 0;
    if (status_ == 0) status_ = stream_->Write(bytes, n, &written);
  }
  int status() const { return status_; }

 private:
  BmBlock* stream_;
  int status_ = 0;
};
