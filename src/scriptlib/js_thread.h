// JsThread: the common base of every thread a script can see and start
// (script threads, background tasks, method-runner tasks).
//
// The running flag is true from the moment a script starts the thread until
// its body has finished; it is written with release order after everything
// the body publishes and read with acquire order, so a reader that sees it
// false also sees the body's outcome.
//
// The progress list holds the TaskProgress levels created on the thread,
// outermost first; it holds no references (a level takes itself out when it
// ends) and is read and changed only under listLock.
#pragma once

#include <atomic>
#include <mutex>

#include "base/t_array.h"
#include "host/bm_thread.h"

class JsTaskProgress;

class JsThread : public BmThread {
 public:
  std::atomic<bool> running{false};
  TArray<JsTaskProgress*> progressList;
  std::recursive_mutex listLock;

  bool IsRunning() const { return running.load(std::memory_order_acquire); }

 protected:
  ~JsThread() override = default;
};
