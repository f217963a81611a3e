#include "platform/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace platform {

namespace {

int LastError() { return errno != 0 ? errno : EIO; }

int WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t written = write(fd, data, n);
    if (written < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    data += written;
    n -= static_cast<size_t>(written);
  }
  return 0;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

int WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t mode) {
  // A name of this write's own: two writers of one file (two processes
  // starting at once) would otherwise write and rename each other's copy.
  static std::atomic<uint64_t> writes{0};
  const std::string temp = path + ".tmp" + std::to_string(getpid()) + "-" +
                           std::to_string(writes.fetch_add(1, std::memory_order_relaxed));
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return LastError();
  int error = WriteAll(fd, bytes.data(), bytes.size());
  if (error == 0 && fsync(fd) != 0) error = LastError();
  if (close(fd) != 0 && error == 0) error = LastError();
  if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) error = LastError();
  if (error != 0) {
    unlink(temp.c_str());
    return error;
  }
  int dir = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)fsync(dir);  // the rename is done; a failed sync only weakens durability
    close(dir);
  }
  return 0;
}

int ReadWholeFile(const std::string& path, std::string* bytes) {
  bytes->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LastError();
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = LastError();
      close(fd);
      return error;
    }
    if (n == 0) break;
    bytes->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return 0;
}

int MakeFolderPath(const std::string& path, mode_t mode) {
  if (path.empty()) return ENOENT;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return LastError();
  std::string parent = FolderOf(path);
  if (parent != path && parent != "." && parent != "/") {
    int error = MakeFolderPath(parent, mode);
    if (error != 0) return error;
  }
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return LastError();
  return 0;
}

}  // namespace platform
