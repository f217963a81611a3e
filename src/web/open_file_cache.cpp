#include "web/open_file_cache.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <list>
#include <mutex>
#include <string>
#include <utility>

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
  *out = std::move(file);
  return 0;
}

}  // namespace

OpenStaticFile::~OpenStaticFile() {
  if (fd >= 0) (void)close(fd);  // read-only: nothing to lose
}

int OpenCachedFile(const BmStr& path, OpenStaticFileRef* out) {
  struct stat info;
  if (stat(path.Text(), &info) != 0) return errno;
  Cache& cache = TheCache();
  {
    std::lock_guard<std::mutex> guard(cache.lock);
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
      if (it->path != path.Text()) continue;
      if (Matches(*it->file, info)) {
        *out = it->file;
        cache.entries.splice(cache.entries.begin(), cache.entries, it);
        return 0;
      }
      cache.entries.erase(it);
      break;
    }
  }
  OpenStaticFileRef file;
  if (int error = OpenFresh(path.Text(), &file)) return error;
  {
    std::lock_guard<std::mutex> guard(cache.lock);
    // A file that changed between its stat and its open is served as
    // opened but not kept: the next request looks again.
    if (Matches(*file, info)) {
      cache.entries.push_front({path.Text(), file});
      if (cache.entries.size() > kOpenFileCacheSize) cache.entries.pop_back();
    }
  }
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
