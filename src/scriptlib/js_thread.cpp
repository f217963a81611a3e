/*
 * Carries the starting thread's caller over to the new thread: Keep copies it before the start,
 * then a Scope in the run takes the copy, or Drop frees it.
 */
#include "scriptlib/js_thread.h"

JsThreadCallerHooks& GetJsThreadCallerHooks() {
  static JsThreadCallerHooks hooks;
  return hooks;
}

void KeptCaller::Keep() {
  Drop();
  if (auto copy = GetJsThreadCallerHooks().copy_caller) copy_ = copy();
}

void KeptCaller::Drop() {
  if (copy_ != nullptr && GetJsThreadCallerHooks().free_caller != nullptr) {
    GetJsThreadCallerHooks().free_caller(copy_);
  }
  copy_ = nullptr;
}

KeptCaller::Scope::Scope(KeptCaller* kept) {
  void* copy = kept->copy_;
  // Cleared before the hand-over, so a later Drop cannot free the same copy again.
  kept->copy_ = nullptr;
  if (auto enter = GetJsThreadCallerHooks().enter_caller) {
    enter(copy);
  } else if (copy != nullptr && GetJsThreadCallerHooks().free_caller != nullptr) {
    GetJsThreadCallerHooks().free_caller(copy);
  }
}

KeptCaller::Scope::~Scope() {
  if (auto enter = GetJsThreadCallerHooks().enter_caller) enter(nullptr);
}

int JsThread::StartForCaller() {
  // Kept before Start, since the new thread may take the copy at once.
  keptCaller_.Keep();
  const int status = Start();
  if (status != 0) keptCaller_.Drop();
  return status;
}
