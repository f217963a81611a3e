/*
 * Stores attachment bytes in memory or as ranges of one shared temporary file. MimeBodyWriter
 * opens the file, appends at its end and turns each finished stretch into a MimeBody; the bodies
 * read their range back by offset. Shared ownership of the File closes the descriptor when the
 * last holder goes.
 */
#include "app/mime_body.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "base/thread_error.h"
#include "host/system_text.h"
#include "util/temp_file_name.h"

struct MimeBody::File {
  int fd = -1;
  explicit File(int descriptor) : fd(descriptor) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { (void)close(fd); }
};

namespace {

// A file of no name in the private temporary folder; where the file system
// cannot make one, a new name is created exclusively and removed at once.
int OpenUnnamedTempFile(int* out) {
  BmStr name;
  if (int status = MakeTempFileName(&name, ".part")) return status;  // makes the folder ours
  const std::string path = ProcessPathToSystem(name.Text());
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // These errors mean O_TMPFILE is not supported here; others, such as a full disk, are returned
  // without a second try.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0 && unlink(path.c_str()) != 0) {
      // errno is saved first because close may overwrite it.
      int error = errno;
      (void)close(fd);
      return StatusFromErrno(error);
    }
  }
  if (fd < 0) return StatusFromErrno(errno);
  *out = fd;
  return 0;
}

}  // namespace

uint64_t MimeBody::Size() const { return file_ != nullptr ? size_ : memory_.length; }

char* MimeBody::NewBuffer(uint64_t n) { return new (std::nothrow) char[n]; }

void MimeBody::FreeBuffer(char* buffer) { delete[] buffer; }

int MimeBody::ReadAt(uint64_t offset, char* out, uint64_t n) const {
  // Turns an offset within the body into one within the file: byte 20 of a body that starts at 300
  // is byte 320. pread leaves the shared descriptor's position alone, so bodies can read
  // independently.
  offset += offset_;
  while (n > 0) {
    ssize_t got = pread(file_->fd, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return StatusFromErrno(errno);
    if (got == 0) return StatusFromErrno(EIO);  // the file lost bytes it was given
    out += got;
    offset += static_cast<uint64_t>(got);
    n -= static_cast<uint64_t>(got);
  }
  return 0;
}

int MimeBody::ReadAll(BmStr* out) const {
  if (file_ == nullptr) {
    if (memory_.data == nullptr) {
      out->Free();
      return 0;
    }
    return out->AssignBytes(memory_.data, memory_.length) != 0 ? 5 : 0;
  }
  BmStr bytes;
  if (bytes.SetLength(size_) != 0) return 5;
  if (int status = ReadAt(0, bytes.data, size_)) return status;
  *out = std::move(bytes);
  return 0;
}

int MimeBodyWriter::Open() {
  // Bodies already finished keep the earlier file through their own pointers.
  file_.reset();
  size_ = 0;
  start_ = 0;
  int fd = -1;
  if (int status = OpenUnnamedTempFile(&fd)) return status;
  try {
    file_ = std::make_shared<MimeBody::File>(fd);
  } catch (const std::bad_alloc&) {
    (void)close(fd);
    // No File took over the descriptor, so it had to be closed by hand.
    return 5;
  }
  return 0;
}

int MimeBodyWriter::Write(const void* bytes, uint64_t n) {
  if (file_ == nullptr) return StatusFromErrno(EBADF);
  const char* at = static_cast<const char*>(bytes);
  while (n > 0) {
    ssize_t put = pwrite(file_->fd, at, n, static_cast<off_t>(size_));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return StatusFromErrno(errno);
    if (put == 0) return StatusFromErrno(ENOSPC);
    at += put;
    // A short write moves the end forward and the loop goes on with the remainder.
    size_ += static_cast<uint64_t>(put);
    n -= static_cast<uint64_t>(put);
  }
  return 0;
}

int MimeBodyWriter::Finish(MimeBody* out) {
  out->memory_.Free();
  out->file_ = file_;
  out->offset_ = start_;
  out->size_ = size_ - start_;
  // The next body starts where this one ends: after 300 bytes and then 50, the ranges are 0 with
  // size 300 and 300 with size 50.
  start_ = size_;
  return 0;
}
