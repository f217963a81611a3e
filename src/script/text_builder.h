// TextBuilder: bytes appended in amortised constant time, handed out as a
// BmStr at the end.
//
// The block doubles when it is full, so building a text of n bytes copies
// O(n) bytes in all (BmStr keeps exact-size buffers and would copy the
// whole text on every append). Once an append fails for want of memory the
// builder is failed: further appends do nothing and Take answers 5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/bm_alloc.h"
#include "base/bm_str.h"

class TextBuilder {
 public:
  TextBuilder() = default;
  TextBuilder(const TextBuilder&) = delete;
  TextBuilder& operator=(const TextBuilder&) = delete;
  ~TextBuilder() { BmFreeBuffer(data_); }

  void Append(const char* bytes, size_t n) {
    if (failed_ || n == 0) return;
    if (!Reserve(n)) return;
    memcpy(data_ + size_, bytes, n);
    size_ += n;
  }
  void Append(const char* text) { Append(text, strlen(text)); }
  void Append(const BmStr& text) { Append(text.Text(), text.length); }
  void AppendChar(char c) { Append(&c, 1); }

  size_t Size() const { return size_; }
  bool Failed() const { return failed_; }

  // The bytes as a string; 0, or 5 when an append failed or the copy cannot
  // be made.
  [[nodiscard]] int Take(BmStr* out) {
    if (failed_) return 5;
    BmStr text;
    if (size_ != 0 && text.AssignBytes(data_, size_) != 0) return 5;
    *out = static_cast<BmStr&&>(text);
    return 0;
  }

 private:
  bool Reserve(size_t n) {
    if (capacity_ - size_ >= n) return true;
    size_t wanted = capacity_ < 64 ? 64 : capacity_;
    while (wanted - size_ < n) wanted *= 2;
    if (ReallocBuffer(&data_, wanted) != 0) {
      failed_ = true;
      return false;
    }
    capacity_ = wanted;
    return true;
  }

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool failed_ = false;
};
