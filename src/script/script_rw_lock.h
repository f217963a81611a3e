// ScriptRwLock: the reader/writer lock of script lock objects, taken and
// released by scripts themselves.
//
// Scripts pair their lock and unlock calls by hand, so the lock knows which
// threads hold it: an unlock by a thread that holds nothing of that kind is
// ignored instead of breaking the lock for the threads that do hold it.
// A thread that already holds the lock (shared or exclusive) may take it
// shared again, and the writer may take it exclusive again; each take needs
// its own release. A waiting writer keeps new readers out, so writers are
// not starved. Taking it exclusive while holding it shared waits for the
// other readers to leave: two threads doing that at once wait for each
// other, as with any reader/writer lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class ScriptRwLock {
 public:
  void LockShared();
  void UnlockShared();
  void Lock();
  void Unlock();

 private:
  struct Reader {
    std::thread::id thread;
    uint64_t holds;
  };

  Reader* FindReader(std::thread::id thread);
  bool OtherReaders(std::thread::id thread) const;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread::id writer_;  // default: no writer
  uint64_t writer_holds_ = 0;
  uint64_t writers_waiting_ = 0;
  std::vector<Reader> readers_;
};

// Holds a lock shared or exclusive for one scope.
class ScriptRwLockHold {
 public:
  ScriptRwLockHold(ScriptRwLock* lock, bool exclusive) : lock_(lock), exclusive_(exclusive) {
    exclusive_ ? lock_->Lock() : lock_->LockShared();
  }
  ScriptRwLockHold(const ScriptRwLockHold&) = delete;
  ScriptRwLockHold& operator=(const ScriptRwLockHold&) = delete;
  ~ScriptRwLockHold() { exclusive_ ? lock_->Unlock() : lock_->UnlockShared(); }

 private:
  ScriptRwLock* lock_;
  bool exclusive_;
};
