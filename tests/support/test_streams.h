// Streams for tests: a source that delivers its bytes in given pieces and a
// sink that records every write.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/t_file.h"

// Delivers each piece in turn (at most n bytes of it per read), then 7 or
// the given failure.
class PieceSource : public TFile {
 public:
  explicit PieceSource(std::vector<std::string> pieces, int end_status = 7)
      : pieces_(std::move(pieces)), end_status_(end_status) {}

  int ReadRaw(void* buffer, uint64_t n, uint64_t* count) override {
    ++raw_reads;
    *count = 0;
    while (next_ < pieces_.size() && offset_ == pieces_[next_].size()) {
      ++next_;
      offset_ = 0;
    }
    if (next_ == pieces_.size()) return end_status_;
    const std::string& piece = pieces_[next_];
    uint64_t take = std::min<uint64_t>(n, piece.size() - offset_);
    piece.copy(static_cast<char*>(buffer), take, offset_);
    offset_ += take;
    *count = take;
    return 0;
  }
  int Write(const void*, uint64_t, uint64_t* count) override {
    *count = 0;
    return 3;
  }

  // Everything the stream still holds, pushed-back bytes first.
  std::string Rest() {
    std::string out;
    char buf[64];
    uint64_t got = 0;
    while (Read(buf, sizeof buf, &got) == 0) out.append(buf, got);
    return out;
  }

  int raw_reads = 0;

 private:
  std::vector<std::string> pieces_;
  size_t next_ = 0;
  size_t offset_ = 0;
  int end_status_;
};

// Keeps every byte and the size of every write; fails with fail_status once
// fail_after writes have succeeded.
class RecordingSink : public TFile {
 public:
  int ReadRaw(void*, uint64_t, uint64_t* count) override {
    *count = 0;
    return 3;
  }
  int Write(const void* bytes, uint64_t n, uint64_t* count) override {
    if (writes.size() >= fail_after) {
      *count = 0;
      return fail_status;
    }
    writes.push_back(n);
    data.append(static_cast<const char*>(bytes), n);
    *count = n;
    return 0;
  }
  int FlushOutput() override {
    ++flushes;
    return 0;
  }
  int Close() override {
    ++closes;
    return TFile::Close();
  }

  std::string data;
  std::vector<uint64_t> writes;
  size_t fail_after = SIZE_MAX;
  int fail_status = 6;
  int flushes = 0;
  int closes = 0;
};
