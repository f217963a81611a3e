// MimeBody: the bytes of a mail attachment, held in memory or, when large,
// in an unnamed temporary file.
//
// Decoding a received message keeps an attachment whose decoded size may
// pass kMimeBodyFileThreshold in a file of the process's temporary folder
// (util/temp_file_name.h): opened with O_TMPFILE (or created with mode 0600
// and removed at once where the file system lacks it), so it has no name
// and disappears when its last holder closes it. The attachments of one
// message share one file, each body a range of it; MimeBodyWriter appends
// the ranges, which are only read afterwards: copies of a body share the
// file, and the last body (or writer) to go closes it.
//
// Readers go through the members below, which work for both forms: Size,
// ReadAll for a caller that needs the bytes as one string, ForEachPiece to
// stream them. A failed read of the file is returned (the status of its
// errno), never taken as fewer bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "base/bm_str.h"

// Decoded bodies larger than this go to a temporary file.
inline constexpr uint64_t kMimeBodyFileThreshold = 64 * 1024;

class MimeBody {
 public:
  MimeBody() = default;
  // The bytes in memory (implicit: a BmStr is a body).
  MimeBody(BmStr bytes) : memory_(std::move(bytes)) {}  // NOLINT(google-explicit-constructor)

  uint64_t Size() const;
  bool IsEmpty() const { return Size() == 0; }
  bool InFile() const { return file_ != nullptr; }

  // The whole bytes into *out (replaced). 0, 5 when memory runs out, or the
  // status of a failed read; *out unchanged on failure.
  [[nodiscard]] int ReadAll(BmStr* out) const;
  // Calls sink(std::string_view) with the bytes in order, in pieces of
  // `piece` bytes (the last one shorter; no call for no bytes), until it
  // answers non-zero, which is returned. 0, 5, or a failed read's status.
  template <typename Sink>
  [[nodiscard]] int ForEachPiece(uint64_t piece, Sink&& sink) const;

 private:
  friend class MimeBodyWriter;
  struct File;
  [[nodiscard]] int ReadAt(uint64_t offset, char* out, uint64_t n) const;
  [[nodiscard]] static char* NewBuffer(uint64_t n);
  static void FreeBuffer(char* buffer);

  BmStr memory_;
  std::shared_ptr<const File> file_;
  uint64_t offset_ = 0;  // the range of the file
  uint64_t size_ = 0;
};

// Writes bodies into one temporary file: Open once, then for each body
// Write in any pieces and Finish (or Drop). The file goes when the writer
// and every body made from it are gone.
class MimeBodyWriter {
 public:
  MimeBodyWriter() = default;
  MimeBodyWriter(const MimeBodyWriter&) = delete;
  MimeBodyWriter& operator=(const MimeBodyWriter&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  // A new file in the temporary folder (the writer lets go of an earlier
  // one). 0, 5, or the folder's or open's status.
  [[nodiscard]] int Open();
  // Appends n bytes to the body being written. 0, or the status of the
  // failed write (a full disk: 6); the body is then to be dropped.
  [[nodiscard]] int Write(const void* bytes, uint64_t n);
  // The bytes written since the last Finish or Drop become *out (its old
  // bytes dropped). 0.
  int Finish(MimeBody* out);
  // Forgets the bytes written since the last Finish or Drop.
  void Drop() { start_ = size_; }

 private:
  std::shared_ptr<MimeBody::File> file_;
  uint64_t size_ = 0;   // bytes in the file
  uint64_t start_ = 0;  // where the body being written begins
};

template <typename Sink>
int MimeBody::ForEachPiece(uint64_t piece, Sink&& sink) const {
  if (piece == 0) piece = 1;
  if (file_ == nullptr) {
    for (uint64_t at = 0; at < memory_.length; at += piece) {
      uint64_t n = memory_.length - at < piece ? memory_.length - at : piece;
      if (int status = sink(std::string_view(memory_.data + at, n))) return status;
    }
    return 0;
  }
  const uint64_t size = size_;
  if (size == 0) return 0;
  if (piece > size) piece = size;
  char* buffer = NewBuffer(piece);
  if (buffer == nullptr) return 5;
  int status = 0;
  for (uint64_t at = 0; at < size && status == 0; at += piece) {
    uint64_t n = size - at < piece ? size - at : piece;
    status = ReadAt(at, buffer, n);
    if (status == 0) status = sink(std::string_view(buffer, n));
  }
  FreeBuffer(buffer);
  return status;
}
