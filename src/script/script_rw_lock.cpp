/*
 * Lets scripts take a lock shared or exclusive, counting holds per thread. mutex_ guards the state
 * and is held only for short steps; a thread that must wait sleeps on changed_. Giving up a
 * thread's last hold of either kind wakes the sleepers, which then test their condition again.
 */
#include "script/script_rw_lock.h"

ScriptRwLock::Reader* ScriptRwLock::FindReader(std::thread::id thread) {
  for (Reader& reader : readers_) {
    if (reader.thread == thread) return &reader;
  }
  return nullptr;
}

bool ScriptRwLock::OtherReaders(std::thread::id thread) const {
  for (const Reader& reader : readers_) {
    if (reader.thread != thread) return true;
  }
  return false;
}

void ScriptRwLock::LockShared() {
  std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> guard(mutex_);
  // Skips the wait even if a writer is waiting, because that writer is itself waiting for this
  // thread to leave.
  if (Reader* reader = FindReader(self)) {
    ++reader->holds;
    return;
  }
  if (writer_ != self) {
    changed_.wait(guard, [&] { return writer_ == std::thread::id() && writers_waiting_ == 0; });
  }
  readers_.push_back({self, 1});
}

void ScriptRwLock::UnlockShared() {
  std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> guard(mutex_);
  Reader* reader = FindReader(self);
  if (reader == nullptr) return;  // no shared hold of this thread
  if (--reader->holds > 0) return;
  *reader = readers_.back();
  readers_.pop_back();
  changed_.notify_all();
}

void ScriptRwLock::Lock() {
  std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> guard(mutex_);
  if (writer_ != self) {
    // Counted before the wait, so new readers stay out meanwhile.
    ++writers_waiting_;
    changed_.wait(guard, [&] { return writer_ == std::thread::id() && !OtherReaders(self); });
    --writers_waiting_;
    writer_ = self;
  }
  ++writer_holds_;
}

void ScriptRwLock::Unlock() {
  std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> guard(mutex_);
  if (writer_ != self) return;  // no exclusive hold of this thread
  if (--writer_holds_ > 0) return;
  writer_ = std::thread::id();
  changed_.notify_all();
}
