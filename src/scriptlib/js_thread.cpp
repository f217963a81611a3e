#include "scriptlib/js_thread.h"

JsThreadCallerHooks& GetJsThreadCallerHooks() {
  static JsThreadCallerHooks hooks;
  return hooks;
}

namespace {

void FreeCaller(void* copy) {
  if (copy != nullptr && GetJsThreadCallerHooks().free_caller != nullptr) {
    GetJsThreadCallerHooks().free_caller(copy);
  }
}

}  // namespace

JsThread::~JsThread() { FreeCaller(keptCaller_); }

int JsThread::StartForCaller() {
  // A copy from an earlier start that never ran is replaced.
  FreeCaller(keptCaller_);
  keptCaller_ = nullptr;
  if (auto copy = GetJsThreadCallerHooks().copy_caller) keptCaller_ = copy();
  const int status = Start();
  if (status != 0) {
    FreeCaller(keptCaller_);
    keptCaller_ = nullptr;
  }
  return status;
}

JsThread::RunAsCaller::RunAsCaller(JsThread* thread) {
  void* copy = thread->keptCaller_;
  thread->keptCaller_ = nullptr;
  if (auto enter = GetJsThreadCallerHooks().enter_caller) {
    enter(copy);
  } else {
    FreeCaller(copy);
  }
}

JsThread::RunAsCaller::~RunAsCaller() {
  if (auto enter = GetJsThreadCallerHooks().enter_caller) enter(nullptr);
}
