// One process per data store.
//
// A store that a process writes (a block file with its journals, a
// full-text index, a job queue) is held by an exclusive advisory lock
// (flock(2)) on the store file itself from before its first read until the
// process ends or lets it go. A second process that finds the lock taken
// is refused at once, before it reads, replays or deletes anything. Within
// one process the same file may be held several times (a catalog opened
// again after a reset); the lock goes when the last holder lets go.
#pragma once

#include <string>

class BmStr;

class StoreLock {
 public:
  StoreLock() = default;
  ~StoreLock() { Release(); }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  // Takes the lock of the file or folder at path (a file is created empty
  // when create is set and it is missing). 0 when held; 10 ("File already opened") when
  // another process holds it, with "<path> is in use by process <pid>" as
  // the thread's current error; the errno-derived status of a failed open.
  [[nodiscard]] int Acquire(const BmStr& path, bool create);
  void Release();
  bool Held() const { return key_ != 0; }

 private:
  unsigned long long key_ = 0;
  unsigned long long dev_ = 0;
};

// The process holding a flock lock on the file (device, inode), read from
// /proc/locks; 0 when none is listed.
int FindFlockHolder(unsigned long long dev, unsigned long long ino);

// "<path> is in use by process <pid>" (or "by another process" when the
// holder is not known).
std::string StoreInUseText(const std::string& path, int holder);

// Raises the refusal of a store that another process holds: 10 with
// StoreInUseText as the thread's current error.
[[nodiscard]] int RefuseStoreInUse(const std::string& path, int holder);

// Whether status is such a refusal (an optional store, such as a
// full-text index, logs it apart from its other failures).
bool IsStoreInUseRefusal(int status);
