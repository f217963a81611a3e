// JsBackgroundTask: the script class BackgroundTask, one code-library
// method called by library and method name on the calling thread, on a
// thread of its own (RunAsync) or on another server (RunOnServer), with its
// result, error and progress kept for the starting script.
//
// Publication: an asynchronous run writes its result, error status and
// error under the task's state lock and only then clears the running flag
// (release order); IsRunning reads it with acquire order. So once a script
// sees IsRunning false, Result, Error and ErrorDesc are final until the next
// CallMethod. A CallMethod while a run is still going answers 3: the
// running call still uses the arguments a new call would replace.
//
// The running thread holds a reference to the task until its body ends, so
// a script may drop the task while it runs.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/bm_error_info.h"
#include "base/bm_str.h"
#include "script/js_member_tables.h"
#include "scriptlib/js_thread.h"

class JsObject;

class JsBackgroundTask : public JsThread {
 public:
  bool showProgress = false;
  bool runAsync = false;
  bool runOnServer = false;
  bool showCompletionMessage = false;
  int64_t maxProgressLevels = 1;
  BmStr errorLogName;
  BmStr libraryName;
  BmStr methodName;
  VariantArray arguments;              // objects hold one reference each
  JsObject* argumentObject = nullptr;  // one reference
  uint64_t startTick = 0;
  uint64_t startTime = 0;  // seconds since 1970

  static JsGetterTable getters;
  static JsSetterTable setters;
  static JsMethodTable methods;

  // A new idle task with the defaults, one reference; null when memory
  // runs out.
  static JsBackgroundTask* New();

  // The CallMethod of scripts (args as given there).
  [[nodiscard]] int StartCall(JsArgList* args, BmVariant* result);

  // Copies of the outcome: the result once the task is not running (else
  // undefined); the error object (one reference) or null when the status
  // is 0; the error text.
  void GetResult(BmVariant* out);
  [[nodiscard]] int GetError(BmVariant* out);
  BmStr GetErrorDesc();

  void Run() override;
  BmStr GetClassName() const override;
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

 protected:
  ~JsBackgroundTask() override;

 private:
  // The call itself on whichever thread runs it; the value goes to *value.
  [[nodiscard]] int PerformCall(BmVariant* value);
  void ClearArguments();
  static void LogFailure(const BmStr& log_name, int status);

  // What a run uses of the settings, copied when it starts: a script may
  // change the properties while the run goes on.
  bool runOnServer_ = false;
  bool logErrors_ = false;
  BmStr logName_;

  std::mutex stateLock_;  // guards the three fields below
  BmVariant result_;      // an object holds one reference
  int32_t errorStatus_ = 1;
  BmErrorInfo* error_ = nullptr;  // one reference
};

// Fills the member tables once and binds the function BackgroundTask in the
// Global environment. 0 or 5.
[[nodiscard]] int RegisterBackgroundTaskClass();
