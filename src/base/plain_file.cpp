/*
 * Reads, writes and appends whole files and creates directory paths through POSIX calls. Failures
 * of those calls are turned into the program's status codes by FileStatus. Once a file is open,
 * its descriptor ends in CloseChecked on each path, which merges the close result with the status
 * so far.
 */
#include "base/plain_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/bm_alloc.h"

namespace {

// The status code of an errno value.
int FileStatus(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return 20;
    case EACCES:
    case EPERM:
    case EROFS:
      return 19;
    case ENOSPC:
    case EDQUOT:
      return 6;
    case ENOMEM:
      return 5;
    default:
      return 3;
  }
}

// Writes all n bytes, looping over partial writes.
int WriteAll(int fd, const char* bytes, size_t n) {
  while (n != 0) {
    ssize_t written = write(fd, bytes, n);
    if (written < 0) {
      if (errno == EINTR) continue;
      return FileStatus(errno);
    }
    bytes += written;
    n -= static_cast<size_t>(written);
  }
  return 0;
}

// Takes over the descriptor. The earlier error wins, but a close failure after good writes is
// still reported, because some file systems deliver write errors only then.
int CloseChecked(int fd, int status) {
  if (close(fd) != 0 && status == 0) status = FileStatus(errno);
  return status;
}

}  // namespace

int ReadPlainFile(const char* path, BmStr* out) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FileStatus(errno);
  struct stat info;
  // FileStatus(errno) is evaluated as an argument, before close can change errno.
  if (fstat(fd, &info) != 0) return CloseChecked(fd, FileStatus(errno));
  if (!S_ISREG(info.st_mode)) return CloseChecked(fd, 3);
  // The size is a hint: the file may grow or shrink while it is read. One
  // spare byte lets the end be seen without growing the buffer.
  size_t cap = static_cast<size_t>(info.st_size) + 2;
  size_t n = 0;
  char* buffer = nullptr;
  int status = 0;
  for (;;) {
    // Runs on the first pass to allocate, and later when only the terminator's byte is left. For a
    // file of 10 bytes cap is 12: one read gets 10, the next asks for 1 byte and sees the end. If
    // the file grew and 11 arrive, cap doubles to 24.
    if (n + 1 >= cap || buffer == nullptr) {
      if (n + 1 >= cap) cap *= 2;
      if ((status = ReallocBuffer(&buffer, cap)) != 0) break;
    }
    ssize_t got = read(fd, buffer + n, cap - 1 - n);
    if (got < 0) {
      if (errno == EINTR) continue;
      status = FileStatus(errno);
      break;
    }
    if (got == 0) break;
    n += static_cast<size_t>(got);
  }
  status = CloseChecked(fd, status);
  if (status != 0) {
    BmFreeBuffer(buffer);
    return status;
  }
  buffer[n] = 0;
  // out is touched only after everything succeeded; it then takes ownership of buffer.
  out->Free();
  out->data = buffer;
  out->length = n;
  return 0;
}

int WritePlainFile(const char* path, const void* bytes, size_t n) {
  // O_TRUNC empties an existing file at open, before the new bytes are written.
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return FileStatus(errno);
  return CloseChecked(fd, WriteAll(fd, static_cast<const char*>(bytes), n));
}

int AppendPlainFile(const char* path, const BmStr& header, const char* bytes, size_t n) {
  bool created = false;
  int fd = -1;
  if (header.length != 0) {
    // Only the call that creates the file writes the header, even when
    // several threads find the file missing at once.
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    created = fd >= 0;
    if (fd < 0 && errno != EEXIST) return FileStatus(errno);
  }
  // Reached when there is no header or when the file already exists. O_APPEND places each write at
  // the current end, whatever other writers added.
  if (fd < 0) fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return FileStatus(errno);
  if (!created) return CloseChecked(fd, WriteAll(fd, bytes, n));
  size_t total = header.length + n;
  // Joining lets the header and the first bytes go out in one write call, so that another
  // appender's bytes do not land between them.
  char* joined = static_cast<char*>(BmAlloc(total));
  int status;
  // Without memory for the joined block the same bytes go out in two steps.
  if (joined == nullptr) {
    status = WriteAll(fd, header.data, header.length);
    if (status == 0) status = WriteAll(fd, bytes, n);
  } else {
    memcpy(joined, header.data, header.length);
    memcpy(joined + header.length, bytes, n);
    status = WriteAll(fd, joined, total);
    BmFree(joined);
  }
  return CloseChecked(fd, status);
}

// stat follows symbolic links, so a link to a directory counts; an error reads as false.
bool IsDiskDirectory(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

int MakeDirectoryPath(const char* path) {
  if (*path == 0) return 12;
  if (IsDiskDirectory(path)) return 0;
  BmStr copy = BmStr::FromText(path);
  if (copy.data == nullptr) return 5;
  // Creates each missing component from the top down.
  for (char* p = copy.data + 1;; ++p) {
    if (*p != '/' && *p != 0) continue;
    char saved = *p;
    *p = 0;
    if (mkdir(copy.data, 0755) != 0 && errno != EEXIST) return FileStatus(errno);
    *p = saved;
    if (saved == 0) break;
  }
  // EEXIST is also what mkdir reports for a plain file of that name, so the end result is checked
  // once more.
  return IsDiskDirectory(path) ? 0 : 3;
}
