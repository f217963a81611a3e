/*
 * Reads from a memory range by moving position_ along it; reading, push-back, seeking and the
 * direct view all work on that one index. The base push-back buffer stays unused because PushBack
 * is overridden.
 */
#include "base/t_read_buf_file.h"

#include <cstring>

#include "base/bm_alloc.h"
#include "base/status_code.h"

TReadBufFile::~TReadBufFile() {
  if (owns_data_) BmFreeBuffer(const_cast<uint8_t*>(data_));
}

void TReadBufFile::Attach(const void* data, uint64_t size) {
  data_ = static_cast<const uint8_t*>(data);
  size_ = size;
  position_ = 0;
  DropPushBack();
}

int TReadBufFile::ReadRaw(void* buffer, uint64_t n, uint64_t* count) {
  uint64_t left = position_ < size_ ? size_ - position_ : 0;
  if (left == 0 && n != 0) {
    *count = 0;
    return kStatusEndOfData;
  }
  uint64_t take = n < left ? n : left;
  // Skipping the empty copy keeps a null data pointer with size 0 away from memcpy.
  if (take != 0) memcpy(buffer, data_ + position_, take);
  position_ += take;
  *count = take;
  return 0;
}

int TReadBufFile::Write(const void*, uint64_t, uint64_t* count) {
  *count = 0;
  return kStatusNotSupported;
}

int TReadBufFile::GetStreamSize(uint64_t* size) {
  *size = position_ < size_ ? size_ - position_ : 0;
  return 0;
}

int TReadBufFile::PushBack(const void*, uint64_t n) {
  // Going back is possible only over bytes before the position: at 10, pushing back 4 gives 6, and
  // the next read repeats those 4.
  if (position_ < n) return kStatusNotSupported;
  position_ -= n;
  return 0;
}

int TReadBufFile::SetPosition(uint64_t position) {
  // A position past the end becomes the end, where the next read reports the end of data.
  position_ = position < size_ ? position : size_;
  return 0;
}

bool TReadBufFile::GetDirectBuffer(const uint8_t** data, uint64_t* length) {
  uint64_t left = position_ < size_ ? size_ - position_ : 0;
  *data = data_ + (position_ < size_ ? position_ : size_);
  *length = left;
  return true;
}
