// The body of an answer on its way to the connection: passed through as it
// is, or, once chunking is on (an answer whose length is not known when its
// head goes out), in HTTP/1.1 chunked coding, so that the connection can
// stay open after it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/t_file.h"

namespace web_internal {

class ChunkedWriter : public TFile {
 public:
  explicit ChunkedWriter(TFile* inner) : inner_(inner) { inner_->AddRef(); }
  ~ChunkedWriter() override { inner_->Release(); }

  void StartChunks() { chunked_ = true; }
  // The answer's head, held back until the first byte of the body, a flush
  // or the end leaves: while it waits, the whole answer may still be
  // replaced by another (DropHead).
  void HoldHead(std::string head) { head_ = std::move(head); }
  bool HeadHeld() const { return !head_.empty(); }
  void DropHead() { head_.clear(); }
  // Writes a held head now; nothing when none is held.
  [[nodiscard]] int WriteHead();
  bool chunked() const { return chunked_; }
  // Passing through again, for the next answer on the connection.
  void Reset() {
    head_.clear();
    chunked_ = false;
    finished_ = false;
    holdFlush_ = false;
  }
  TFile* inner() const { return inner_; }
  // Chunked, each write is one chunk; an empty write sends nothing (an
  // empty chunk would end the body).
  [[nodiscard]] int Write(const void* bytes, uint64_t n, uint64_t* count) override;
  // Nothing while held: the bytes wait in the connection's buffer for the
  // last chunk, so that an answer's end leaves in the send of its body.
  [[nodiscard]] int FlushOutput() override;
  void HoldFlush(bool hold) { holdFlush_ = hold; }
  [[nodiscard]] int ReadRaw(void* buffer, uint64_t n, uint64_t* count) override;
  // The last chunk and the empty trailer, written once per answer: a
  // second call writes nothing.
  [[nodiscard]] int Finish();

 private:
  TFile* inner_;
  std::string head_;
  bool chunked_ = false;
  bool finished_ = false;
  bool holdFlush_ = false;
};

}  // namespace web_internal
