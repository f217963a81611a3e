// LockedText: a text of the application that scripts replace while other
// request threads read it (the default database name, the instance id, the
// UI language).
//
// Readers get a copy taken under the lock, never a view into the buffer:
// a setter on another thread frees the old buffer once the new one is in
// place. The old text is freed after the lock is let go.
#pragma once

#include <mutex>
#include <utility>

#include "base/bm_str.h"

class LockedText {
 public:
  LockedText() = default;
  LockedText(const LockedText&) = delete;
  LockedText& operator=(const LockedText&) = delete;

  BmStr Get() const {
    std::lock_guard<std::mutex> guard(lock_);
    return text_;
  }
  void Set(BmStr text) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      std::swap(text_, text);
    }
    // text now holds the old value and is freed here, outside the lock.
  }
  bool IsEmpty() const {
    std::lock_guard<std::mutex> guard(lock_);
    return text_.IsEmpty();
  }
  // Sets text only while the text is empty; true when it did.
  bool SetIfEmpty(BmStr text) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!text_.IsEmpty()) return false;
    std::swap(text_, text);
    return true;
  }

 private:
  mutable std::mutex lock_;
  BmStr text_;
};
