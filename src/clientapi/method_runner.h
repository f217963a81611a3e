// XmMethodRunner: one form METHOD run on one element, on the calling
// thread (Execute) or on a thread of its own (Run after RunAsync), keeping
// the run's result, its error and the METHOD's progress and statistics
// elements; XmSafeElem: the wrapper through which other threads reach the
// progress element.
//
// Threads: an asynchronous run publishes result, errorStatus and errorInfo
// under stateLock_ before it clears isRunning (release); readers take the
// same lock, so a reader that sees isRunning false sees the whole outcome.
// The progress lock is shared between the runner and every XmSafeElem made
// over it, so a wrapper a script keeps stays valid after the runner is
// gone. The method lock of CRITICAL-SECTION METHODs is process-wide and
// re-entered only by the thread that holds it: a nested call of such a
// METHOD on one thread goes on, a run on another thread waits.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "app/caller_context.h"
#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "host/bm_thread.h"
#include "script/js_member_tables.h"

class BmErrorInfo;
class JsEnvironment;
class XmElem;
class XmFormElem;
class XmMethodParamObject;

using SharedElemLock = std::shared_ptr<std::recursive_mutex>;

class XmSafeElem : public BmObject {
 public:
  // element gains a reference.
  XmSafeElem(BmObject* element, SharedElemLock lock);

  BmStr GetClassName() const override;
  int GetValue(BmVariant* out) override;
  int SetValue(const BmVariant& value) override;
  // A child element read through the wrapper comes back wrapped.
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;

  BmObject* element() const { return element_; }

 protected:
  ~XmSafeElem() override;

 private:
  BmObject* element_;
  SharedElemLock lock_;
};

class XmMethodRunner : public BmThread {
 public:
  // element gains a reference; the four run flags come from the METHOD and
  // its PROGRESS record is instantiated. Null when memory runs out.
  static XmMethodRunner* New(XmElem* element, XmFormElem* method);

  bool RunUi = false;
  bool RunAsync = false;
  bool RunOnServer = false;
  bool ShowCompletionMessage = false;
  BmStr ErrorLogName;
  JsEnvironment* callerEnvironment = nullptr;  // borrowed; synchronous runs only
  XmElem* innerProgress = nullptr;             // borrowed; set by a nested runner

  XmElem* element() const { return element_; }
  XmFormElem* method() const { return method_; }
  XmElem* progress() const { return progress_; }
  XmMethodParamObject* parameters() const { return parameters_; }
  bool IsBound() const;
  bool IsRunning() const { return isRunning_.load(std::memory_order_acquire); }
  const SharedElemLock& progressLock() const { return lock_; }

  // Binds the parameters (each to its initial value) and copies args into
  // them in order, as many as there are parameters. 0 or 5.
  [[nodiscard]] int SetArguments(const VariantArray& args);
  // One run on the calling thread; the method's status.
  [[nodiscard]] int Execute();
  // Starts the runner's thread (isRunning on until its body ends); the
  // caller environment is dropped first. 0 or the start failure.
  [[nodiscard]] int StartAsync();
  void Run() override;

  // Copies (one more reference for objects).
  void GetResult(BmVariant* out);
  // Takes the run's value over (an object keeps its reference).
  void TakeResult(BmVariant* out);
  int32_t ErrorStatus();
  // The error object of errorStatus (made and kept on first use, one more
  // reference), null for 0.
  BmErrorInfo* GetErrorRef();
  BmStr GetErrorDesc();
  // The statistics element of the last run with one more reference, or null.
  XmElem* GetStatisticsRef();

  static JsGetterTable getters;
  static JsSetterTable setters;
  static JsMethodTable methods;
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

 protected:
  XmMethodRunner() = default;
  ~XmMethodRunner() override;

 private:
  [[nodiscard]] int RunInEnvironment(JsEnvironment* env, BmVariant* value);
  void LogAsyncFailure(int status);

  XmElem* element_ = nullptr;
  XmFormElem* method_ = nullptr;  // one reference
  XmMethodParamObject* parameters_ = nullptr;
  BmObject* defaultEnvObject_ = nullptr;
  XmElem* progress_ = nullptr;
  SharedElemLock lock_;
  std::mutex stateLock_;  // result_, statistics_, errorStatus_, errorInfo_
  BmVariant result_;
  XmElem* statistics_ = nullptr;
  std::atomic<bool> isRunning_{false};
  std::optional<CallerContext> caller_;  // the starting thread's, for the run
  int32_t errorStatus_ = 1;
  BmErrorInfo* errorInfo_ = nullptr;

  friend int SetDefaultEnvObjectMember(BmObject*, JsArgList*, JsEnvironment*, const JsSourcePos&,
                                       BmVariant*);
};

// RunFormMethod: a runner for the call; synchronously through Execute
// (its result passes to *result), or started on its own thread for a
// RUN-ASYNC METHOD (undefined at once). 5 when no runner can be made.
[[nodiscard]] int RunFormMethod(XmElem* element, XmFormElem* method, VariantArray* args,
                                JsEnvironment* caller, BmVariant* result);

// Fills the runner's member tables and binds "MethodRunner" in the Global
// environment. 0 or 5.
[[nodiscard]] int RegisterMethodRunnerClass();

// An error text as one log line: CR and LF become the two characters "\r"
// and "\n", so that no error text, whatever a caller put into it, adds
// lines of its own to a log.
BmStr MethodErrorLogLine(const BmStr& text);
