/*
 * Carries stream reads, writes, sizing and seeking over to POSIX calls on one owned descriptor. A
 * read, write, poll or ftruncate interrupted by a signal is repeated, so callers see no EINTR from
 * them. Failures come back in two styles: some methods pass errno to StatusFromErrno, which also
 * clears or replaces the thread's current error, while others answer a fixed status and leave that
 * error alone. SetSize and SetSize64 share Resize and differ just in how a failed range check or
 * seek is reported.
 */
#include "base/t_win_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/status_code.h"
#include "base/thread_error.h"

namespace {

// Waits until fd takes more bytes; false when it never will.
bool WaitWritable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, -1);
  } while (rc < 0 && errno == EINTR);
  // A hang-up alone still counts as writable, so the next write runs and reports the real errno.
  return rc > 0 && (p.revents & (POLLERR | POLLNVAL)) == 0;
}

// A single read or write handles at most this much.
constexpr uint64_t kMaxTransfer = 0x7ffff000;

}  // namespace

TWinFile::~TWinFile() {
  if (fd_ >= 0) ::close(fd_);
}

int TWinFile::ReadRaw(void* buffer, uint64_t n, uint64_t* count) {
  *count = 0;
  ssize_t got;
  do {
    got = ::read(fd_, buffer, n < kMaxTransfer ? n : kMaxTransfer);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return StatusFromErrno(errno);
  if (got == 0) return kStatusEndOfData;
  *count = static_cast<uint64_t>(got);
  return 0;
}

int TWinFile::Write(const void* bytes, uint64_t n, uint64_t* count) {
  const auto* in = static_cast<const uint8_t*>(bytes);
  uint64_t done = 0;
  while (done < n) {
    uint64_t left = n - done;
    ssize_t put = ::write(fd_, in + done, left < kMaxTransfer ? left : kMaxTransfer);
    if (put < 0) {
      if (errno == EINTR) continue;
      // A descriptor left non-blocking (a pipe or console shared with
      // another process) takes the rest once it can.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitWritable(fd_)) continue;
      *count = done;
      return errno == ENOSPC || errno == EDQUOT ? kStatusDiskFull : kStatusNotSupported;
    }
    done += static_cast<uint64_t>(put);
  }
  *count = done;
  return 0;
}

int TWinFile::GetStreamSize(uint64_t* size) {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return kStatusNotSupported;
  *size = static_cast<uint64_t>(st.st_size);
  return 0;
}

int TWinFile::GetSize64(uint64_t* size) {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return StatusFromErrno(errno);
  *size = static_cast<uint64_t>(st.st_size);
  return 0;
}

int TWinFile::Resize(uint64_t size, bool map_seek_failure) {
  // off_t is signed, so a size above INT64_MAX would turn negative in the casts below.
  if (size > static_cast<uint64_t>(INT64_MAX))
    return map_seek_failure ? kStatusInvalidArgument : kStatusNotSupported;
  // The seek comes first, so when ftruncate then fails the position has already moved.
  if (::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0) {
    return map_seek_failure ? StatusFromErrno(errno) : 3;
  }
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : kStatusNotSupported;
}

int TWinFile::SetSize(uint64_t size) { return Resize(size, false); }
int TWinFile::SetSize64(uint64_t size) { return Resize(size, true); }

int TWinFile::SetIOPos(int64_t offset, int origin) {
  int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  if (::lseek(fd_, static_cast<off_t>(offset), whence) < 0) return StatusFromErrno(errno);
  status = 0;
  return 0;
}

int TWinFile::FlushOutput() { return ::fsync(fd_) == 0 ? 0 : kStatusNotSupported; }

int TWinFile::Close() {
  int fd = fd_;
  // Forgetting the number before closing keeps the destructor from closing it again, when the
  // system may have handed it to another open.
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) return kStatusNotSupported;
  return TFile::Close();
}
