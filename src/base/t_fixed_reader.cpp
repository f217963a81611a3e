/*
 * Bounds reading by counting in consumed_ the bytes taken from the inner stream, which never
 * exceeds limit_. Both the direct view and the reported size derive from the same difference.
 */
#include "base/t_fixed_reader.h"

#include "base/status_code.h"

int TFixedReader::ReadRaw(void* buffer, uint64_t n, uint64_t* count) {
  uint64_t left = limit_ - consumed_;
  if (left == 0 && n != 0) {
    *count = 0;
    return kStatusEndOfData;
  }
  // With a limit of 10 and 8 consumed, a request for 5 asks for 2. Using Read, not ReadRaw,
  // includes bytes pushed back on the inner stream.
  if (int status = inner_->Read(buffer, n < left ? n : left, count)) return status;
  consumed_ += *count;
  return 0;
}

bool TFixedReader::GetDirectBuffer(const uint8_t** data, uint64_t* length) {
  // Bytes pushed back here are not in the inner stream's memory, so a direct view would miss them.
  if (push_back_length_ != 0) return false;
  if (!inner_->GetDirectBuffer(data, length)) return false;
  uint64_t left = limit_ - consumed_;
  if (*length > left) *length = left;
  return true;
}

bool TFixedReader::IsSizeKnown(uint64_t* size) {
  *size = limit_ - consumed_ + push_back_length_;
  return true;
}

int TFixedReader::Write(const void*, uint64_t, uint64_t* count) {
  *count = 0;
  return kStatusNotSupported;
}
