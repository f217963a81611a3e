// BmDelimReadStream: another stream up to the first occurrence of a
// delimiter (a MIME part ends at "\r\n--" and its boundary).
//
// Holds one reference to the inner stream. Once the delimiter is met the
// reader answers 7 and the inner stream continues right after the delimiter
// (consume set) or at it (consume clear). Bytes read ahead to settle a
// delimiter cut by the end of a piece go back into the inner stream. When
// the inner stream ends inside a partial delimiter, the partial bytes are
// delivered as data.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/t_file.h"

class BmDelimReadStream : public TFile {
 public:
  BmDelimReadStream(TFile* inner, const BmStr& delimiter, bool consume_delimiter);
  ~BmDelimReadStream() override { inner_->Release(); }

  [[nodiscard]] int ReadRaw(void* buffer, uint64_t n, uint64_t* count) override;
  [[nodiscard]] int Write(const void* bytes, uint64_t n, uint64_t* count) override;

  bool found() const { return found_; }

 private:
  TFile* inner_;
  BmStr delimiter_;
  bool consume_delimiter_;
  bool found_ = false;
};

// Reads the stream up to and including the first occurrence of the
// delimiter, or to its end when it never comes; both give 0.
[[nodiscard]] int SkipPastDelimiter(TFile* stream, const BmStr& delimiter);
