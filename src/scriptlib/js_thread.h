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
//
// The caller: a thread a script starts works for the one who started it.
// StartForCaller keeps a copy of the starting thread's caller (the request,
// task or job being served, app/caller_context.h) and the run holds it for
// its whole body (RunAsCaller), so the access predicates answer on the new
// thread as they answered where it was started: a tenant's page or a
// restricted application does not lose its limits by starting a thread,
// and a thread never works for a caller left over from other work. The
// copy is written before the thread exists and taken by the thread alone.
#pragma once

#include <atomic>
#include <mutex>

#include "base/t_array.h"
#include "host/bm_thread.h"

class JsTaskProgress;

// How a thread carries its starter's caller; the application layer fills
// it at start-up (the caller lives above this folder). Null entries: no
// caller is carried and the thread starts without one.
struct JsThreadCallerHooks {
  // A copy of the calling thread's caller, or null when it has none; the
  // copy goes to enter_caller or free_caller exactly once.
  void* (*copy_caller)() = nullptr;
  // Makes copy the calling thread's caller and frees it; null: none.
  void (*enter_caller)(void* copy) = nullptr;
  void (*free_caller)(void* copy) = nullptr;
};
JsThreadCallerHooks& GetJsThreadCallerHooks();

// A thread's copy of the caller of the thread that started it. Keep() on
// the starting thread before the thread starts (Drop() when the start
// fails); a Scope in the run makes the copy the thread's caller and leaves
// the thread with none after it. Any thread that runs script code for
// somebody holds one: script threads, document threads, a web socket's
// reader.
class KeptCaller {
 public:
  KeptCaller() = default;
  ~KeptCaller() { Drop(); }
  KeptCaller(const KeptCaller&) = delete;
  KeptCaller& operator=(const KeptCaller&) = delete;

  // Replaces an earlier copy that never ran.
  void Keep();
  void Drop();

  class Scope {
   public:
    explicit Scope(KeptCaller* kept);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };

 private:
  void* copy_ = nullptr;  // written before the start, taken by the run
};

class JsThread : public BmThread {
 public:
  std::atomic<bool> running{false};
  TArray<JsTaskProgress*> progressList;
  std::recursive_mutex listLock;

  bool IsRunning() const { return running.load(std::memory_order_acquire); }

 protected:
  ~JsThread() override = default;

  // Start with a copy of the calling thread's caller kept for the run.
  [[nodiscard]] int StartForCaller();

  // Held by Run around its body: the kept caller is the thread's caller
  // while it lives; the thread has none after it.
  class RunAsCaller : public KeptCaller::Scope {
   public:
    explicit RunAsCaller(JsThread* thread) : KeptCaller::Scope(&thread->keptCaller_) {}
  };

 private:
  KeptCaller keptCaller_;
};
