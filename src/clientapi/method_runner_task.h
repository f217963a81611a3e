// MethodRunnerTask: one asynchronous method call of the client API, run on
// a thread of its own and followed by tracking id.
//
// The handler that starts the task fills the call and the caller's
// identity, marks it running and starts it; the thread calls the method as
// a client would but with no request (so no zone, login or access check
// runs in the task: the handler made them), then publishes its outcome.
//
// Publication: resultStatus, resultValue, errorInfo, endTick and endTime
// are written once by the thread, before the running flag (JsThread's
// `running`, the task's isRunning) is cleared with release order; a reader
// that sees IsRunning() false reads them without a lock.
//
// The thread keeps its own reference until it ends, so a task that leaves
// its list while the method still runs lives on until then. Code running
// in the task sees callerAuthObject as its authenticated user
// (GetCurrentAuthObject, through the save hooks' method_task_auth_object).
#pragma once

#include <cstdint>
#include <optional>

#include "app/caller_context.h"
#include "base/bm_error_info.h"
#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "base/ref.h"
#include "scriptlib/js_thread.h"

class AsyncTaskList;
class JsObject;

class MethodRunnerTask : public JsThread {
 public:
  uint64_t trackingId = 0;  // MakeUniqueID(false)
  BmStr libName;
  BmStr methodName;
  VariantArray positionalArgs;    // objects hold one reference each
  JsObject* namedArgs = nullptr;  // one reference, or null
  // Who started the task; only the same caller (or an administrator) may
  // read or stop it.
  BmObject* callerAuthObject = nullptr;  // one reference, or null
  BmStr callerLogin;
  // The caller of the request that started it; the thread runs as it.
  std::optional<CallerContext> caller;
  BmStr errorLogName;      // empty: the console log
  uint64_t startTick = 0;  // milliseconds of the list's clock
  uint64_t endTick = 0;
  int64_t startTime = 0;  // seconds since 1970
  int64_t endTime = 0;
  int resultStatus = 1;
  BmVariant resultValue;             // an object holds one reference
  BmErrorInfo* errorInfo = nullptr;  // one reference, for a failure

  // A new task with one reference; null when memory runs out.
  static MethodRunnerTask* New();

  // Starts the thread for a task that is listed in list and marked
  // running; application (may be null) is made current on the thread.
  // 0, or the start's status with the task left as it was.
  [[nodiscard]] int StartIn(AsyncTaskList* list, BmObject* application);

  void Run() override;
  BmStr GetClassName() const override { return BmStr::FromText("MethodRunnerTask"); }

 protected:
  ~MethodRunnerTask() override;

 private:
  Ref<AsyncTaskList> list_;    // held while the thread runs
  Ref<BmObject> application_;  // handed to the thread
};

// The callerAuthObject of a MethodRunnerTask thread object (borrowed).
BmObject* MethodTaskAuthObject(BmObject* thread);
