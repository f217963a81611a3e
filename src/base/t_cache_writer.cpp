/*
 * Gathers written bytes in a cache and hands them to the inner stream in large pieces. Write,
 * FlushOutput and Close all empty the cache through WriteCache, and used_ counts the bytes still
 * waiting. Close sets inner_ to null, after which only the destructor may run.
 */
#include "base/t_cache_writer.h"

#include <cstring>

#include "base/status_code.h"

TCacheWriter::~TCacheWriter() {
  // Close has already given up the reference when inner_ is null, so a second release is avoided.
  if (inner_ != nullptr) inner_->Release();
}

int TCacheWriter::WriteCache() {
  uint64_t count = 0;
  inner_->status = inner_->Write(cache_, used_, &count);
  if (inner_->status != 0) return inner_->status;
  // Reached only on success; after a failed write the cached bytes stay counted.
  used_ = 0;
  return 0;
}

int TCacheWriter::Write(const void* bytes, uint64_t n, uint64_t* count) {
  const auto* in = static_cast<const uint8_t*>(bytes);
  uint64_t left = n;
  *count = 0;
  while (left > 0) {
    // Writing 20000 bytes to an empty cache copies 16384, writes those out on the second pass and
    // leaves 3616 cached.
    if (used_ == kStreamCacheSize) {
      if (int status = WriteCache()) return status;
    }
    uint64_t room = kStreamCacheSize - used_;
    uint64_t take = left < room ? left : room;
    memcpy(cache_ + used_, in, take);
    used_ += take;
    in += take;
    left -= take;
  }
  *count = n;
  return 0;
}

int TCacheWriter::FlushOutput() {
  if (used_ != 0) {
    if (int status = WriteCache()) return status;
  }
  return inner_->FlushOutput();
}

int TCacheWriter::Close() {
  int result = used_ != 0 ? WriteCache() : 0;
  // The rest is given up even when its write failed, since the stream closes regardless.
  used_ = 0;
  TFile* inner = inner_;
  inner_ = nullptr;
  int closed = inner->Close();
  // A stream whose Close fails keeps the reference it was given; the
  // writer gives its reference up all the same.
  if (closed != 0) inner->Release();
  (void)TFile::Close();  // releases this writer; always 0
  return result != 0 ? result : closed;
}

int TCacheWriter::ReadRaw(void*, uint64_t, uint64_t* count) {
  *count = 0;
  return kStatusNotSupported;
}
