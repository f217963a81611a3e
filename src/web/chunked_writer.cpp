/*
 * Passes a response body to the inner stream, framed as HTTP chunks when chunking is on. The
 * response head is held back and leaves before the first body bytes, flush or end marker,
 * whichever comes first.
 */
#include "web/internal/chunked_writer.h"

#include <cstdio>
#include <string>

namespace web_internal {

namespace {

// Small chunks go out in one write with their framing.
constexpr uint64_t kJoinBelow = 16384;

}  // namespace

int ChunkedWriter::WriteHead() {
  if (head_.empty()) return 0;
  // The head is emptied before the write, so a failed write is not repeated by a later call.
  std::string head = std::move(head_);
  head_.clear();
  uint64_t written = 0;
  return inner_->Write(head.data(), head.size(), &written);
}

// The head goes out even while flushes are held.
int ChunkedWriter::FlushOutput() {
  if (int status = WriteHead()) return status;
  return holdFlush_ ? 0 : inner_->FlushOutput();
}

int ChunkedWriter::Write(const void* bytes, uint64_t n, uint64_t* count) {
  if (int status = WriteHead()) {
    *count = 0;
    return status;
  }
  if (!chunked_) return inner_->Write(bytes, n, count);
  *count = 0;
  // An empty chunk would read as the end of the body.
  if (n == 0) return 0;
  char size_line[24];
  // The size is in hex: 26 bytes give "1a" and CR LF.
  const int size_length = snprintf(size_line, sizeof size_line, "%llx\r\n",
                                   static_cast<unsigned long long>(n));
  uint64_t written = 0;
  if (n < kJoinBelow) {
    std::string chunk(size_line, static_cast<size_t>(size_length));
    chunk.append(static_cast<const char*>(bytes), n);
    chunk += "\r\n";
    // On failure count stays 0, though part of the chunk may have left.
    if (int status = inner_->Write(chunk.data(), chunk.size(), &written)) return status;
  } else {
    if (int status = inner_->Write(size_line, static_cast<uint64_t>(size_length), &written)) {
      return status;
    }
    if (int status = inner_->Write(bytes, n, &written)) return status;
    if (int status = inner_->Write("\r\n", 2, &written)) return status;
  }
  *count = n;
  return 0;
}

int ChunkedWriter::ReadRaw(void* /*buffer*/, uint64_t /*n*/, uint64_t* count) {
  *count = 0;
  return 3;  // a response body is written only
}

// A repeated call returns 0 and writes nothing, even when the first one failed.
int ChunkedWriter::Finish() {
  if (finished_) return 0;
  finished_ = true;  // tried once, as a failed end closes the connection anyway
  if (int status = WriteHead()) return status;
  uint64_t written = 0;
  return inner_->Write("0\r\n\r\n", 5, &written);
}

}  // namespace web_internal
