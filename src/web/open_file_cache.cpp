#include "web/open_file_cache.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "host/dir_enumerator.h"
#include "util/date_text.h"

namespace {

struct Entry {
  std::string path;
  OpenStaticFileRef file;
};

// Most recently used first; a linear search is cheaper than a map at this
// size.
struct Cache {
  std::mutex lock;
  std::list<Entry> entries;
};

Cache& TheCache() {
  static Cache* cache = new Cache;  // request threads may outlive static destruction
  return *cache;
}

int64_t ModifiedNs(const struct stat& info) {
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

bool Matches(const OpenStaticFile& file, const struct stat& info) {
  return file.device == info.st_dev && file.inode == info.st_ino &&
         file.size == static_cast<uint64_t>(info.st_size) && file.modifiedNs == ModifiedNs(info);
}

int OpenFresh(const char* path, OpenStaticFileRef* out) {
  auto file = std::make_shared<OpenStaticFile>();
  file->fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (file->fd < 0) return errno;
  struct stat info;
  if (fstat(file->fd, &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return EISDIR;
  file->size = static_cast<uint64_t>(info.st_size);
  file->device = info.st_dev;
  file->inode = info.st_ino;
  file->modifiedNs = ModifiedNs(info);
  file->modified = FileTimeToDateTime(static_cast<int64_t>(info.st_mtim.tv_sec));
  const BmStr text = FormatRfc822DateGmt(file->modified);
  snprintf(file->modifiedText, sizeof file->modifiedText, "%s", text.Text());
  *out = std::move(file);
  return 0;
}

// The bytes of a small file whose time lies this far back are kept.
constexpr int64_t kSettledNs = 2000000000;

// Reads a small settled file's bytes into its entry once. The descriptor's
// stat after the read must still be the entry's, so that the bytes are
// those of the time the entry was opened on.
void KeepBytes(const OpenStaticFile& file) {
  if (file.Kept() != nullptr || file.size > kKeptFileBytes) return;
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return;
  if (static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec - file.modifiedNs < kSettledNs) {
    return;
  }
  auto bytes = std::make_unique<std::string>(file.size, '\0');
  for (uint64_t done = 0; done < file.size;) {
    const ssize_t count = pread(file.fd, bytes->data() + done, file.size - done,
                                static_cast<off_t>(done));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;  // read at each answer instead
    done += static_cast<uint64_t>(count);
  }
  struct stat info;
  if (fstat(file.fd, &info) != 0 || !Matches(file, info)) return;
  const std::string* none = nullptr;
  if (file.kept.compare_exchange_strong(none, bytes.get())) (void)bytes.release();
}

}  // namespace

OpenStaticFile::~OpenStaticFile() {
  delete kept.load();
  if (fd >= 0) (void)close(fd);  // read-only: nothing to lose
}

int OpenCachedFile(const BmStr& path, OpenStaticFileRef* out) {
  struct stat info;
  if (stat(path.Text(), &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return EISDIR;
  Cache& cache = TheCache();
  OpenStaticFileRef file;
  {
    std::lock_guard<std::mutex> guard(cache.lock);
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
      if (it->path != path.Text()) continue;
      if (Matches(*it->file, info)) {
        file = it->file;
        cache.entries.splice(cache.entries.begin(), cache.entries, it);
      } else {
        cache.entries.erase(it);
      }
      break;
    }
  }
  if (file == nullptr) {
    if (int error = OpenFresh(path.Text(), &file)) return error;
    std::lock_guard<std::mutex> guard(cache.lock);
    // A file that changed between its stat and its open is served as
    // opened but not kept: the next request looks again.
    if (Matches(*file, info)) {
      cache.entries.push_front({path.Text(), file});
      if (cache.entries.size() > kOpenFileCacheSize) cache.entries.pop_back();
    }
  }
  KeepBytes(*file);
  *out = std::move(file);
  return 0;
}

void ClearOpenFileCache() {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> guard(cache.lock);
  cache.entries.clear();
}

uint64_t OpenFileCacheCount() {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> guard(cache.lock);
  return cache.entries.size();
}
