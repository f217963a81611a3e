/*
 * Holds a store for this process with a flock lock on an open descriptor, and shares that lock
 * inside the process through a counted map guarded by one mutex. Acquire opens the path,
 * identifies the file, then joins an existing entry or takes the lock; Release counts down and
 * closes the descriptor with the last holder. When another process has the lock, its number is
 * looked up for the error text.
 */
#include "storage/store_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "base/bm_str.h"
#include "base/status_code.h"
#include "base/thread_error.h"

namespace {

// Both the refusal text and IsStoreInUseRefusal use this marker, since status 10 alone does not
// tell the cause.
constexpr char kInUseMarker[] = " is in use by ";

struct HeldStore {
  int fd = -1;
  int holders = 0;
};

// Keyed by (device, inode): two names of one file are one store.
std::mutex& HeldLock() {
  static std::mutex lock;
  return lock;
}

std::map<std::pair<unsigned long long, unsigned long long>, HeldStore>& HeldStores() {
  // Never destroyed, so a StoreLock released during static destruction still finds the map.
  static auto* held = new std::map<std::pair<unsigned long long, unsigned long long>, HeldStore>;
  return *held;
}

}  // namespace

std::string StoreInUseText(const std::string& path, int holder) {
  if (holder > 0) return path + kInUseMarker + "process " + std::to_string(holder);
  return path + kInUseMarker + "another process";
}

int RefuseStoreInUse(const std::string& path, int holder) {
  const std::string text = StoreInUseText(path, holder);
  if (BmErrorInfo* error = GetThreadError(10)) error->message = BmStr::FromText(text.c_str());
  return 10;
}

bool IsStoreInUseRefusal(int status) {
  if (status != 10) return false;
  BmErrorInfo* error = CurrentErrorFor(status);
  return error != nullptr && std::string(error->message.Text()).find(kInUseMarker) != std::string::npos;
}

int FindFlockHolder(unsigned long long dev, unsigned long long ino) {
  FILE* locks = fopen("/proc/locks", "re");
  if (locks == nullptr) return 0;
  char line[256];
  int found = 0;
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line
  // has "->" after the number.
  while (found == 0 && fgets(line, sizeof line, locks) != nullptr) {
    char kind[16], mode[16], access[16];
    int pid = 0;
    unsigned int major = 0, minor = 0;
    unsigned long long inode = 0;
    // The skipped first number is not counted, hence seven. A waiter's line puts "->" into kind
    // and "FLOCK" into mode, then fails at the number with three fields and is passed over.
    if (sscanf(line, "%*d: %15s %15s %15s %d %x:%x:%llu", kind, mode, access, &pid, &major,
               &minor, &inode) != 7) {
      continue;
    }
    if (std::string(kind) == "FLOCK" && makedev(major, minor) == dev && inode == ino) found = pid;
  }
  fclose(locks);
  return found;
}

int StoreLock::Acquire(const BmStr& path, bool create) {
  // Must come before the mutex is taken below, because Release locks it too. A failed Acquire
  // therefore leaves this object holding nothing.
  Release();
  const std::string name = path.Text();
  // Without O_CLOEXEC a program started from here would inherit the descriptor and could keep the
  // lock alive after Release.
  int fd = open(name.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
  // A store kept as a folder of files is held through the folder.
  if (fd < 0 && errno == EISDIR) fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return StatusFromErrno(errno);
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    // Saved because close may change errno.
    const int error = errno;
    close(fd);
    return StatusFromErrno(error);
  }
  const auto key = std::make_pair(static_cast<unsigned long long>(info.st_dev),
                                  static_cast<unsigned long long>(info.st_ino));
  // Covers both the search and the flock call; otherwise two threads could miss the entry together
  // and one would be refused by its own process.
  std::lock_guard<std::mutex> guard(HeldLock());
  auto& held = HeldStores();
  auto it = held.find(key);
  if (it != held.end()) {
    close(fd);  // closing a second descriptor keeps a flock lock of the first
    ++it->second.holders;
  } else {
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      close(fd);
      if (error != EWOULDBLOCK) return StatusFromErrno(error);
      return RefuseStoreInUse(name, FindFlockHolder(key.first, key.second));
    }
    held[key] = HeldStore{fd, 1};
  }
  dev_ = key.first;
  key_ = key.second;
  return 0;
}

void StoreLock::Release() {
  if (key_ == 0) return;
  std::lock_guard<std::mutex> guard(HeldLock());
  auto& held = HeldStores();
  auto it = held.find(std::make_pair(dev_, key_));
  // With two holders the first release only lowers the count to 1; the second closes the
  // descriptor, which drops the lock.
  if (it != held.end() && --it->second.holders == 0) {
    close(it->second.fd);
    held.erase(it);
  }
  key_ = 0;
  dev_ = 0;
}
