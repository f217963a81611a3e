// The native callbacks the host hands the core assembly at its start:
// managed code reads, writes and calls script objects and variables through
// them, frees the records they made and releases native objects it held.
//
// They run on whatever thread managed code calls from. A thread the process
// did not start gets a script thread object for the callbacks (the slot of
// GetCurrentBmThread), kept until a callback fails or DotNetThreadDone.
#pragma once

#include <cstdint>

#include "dotnet/dotnet_value.h"

struct DotNetCallbacks {
  void* invoke_by_name;
  void* release_result;
  void* release_native;
  void* thread_done;
};

const DotNetCallbacks& GetDotNetCallbacks();

class JsEnvironment;

// Marks the managed call that names env as one made for the calling
// thread's caller (the main application's without one). A callback that
// names env on a thread with no caller of its own (a thread of the
// runtime) runs for that caller, and for nobody after it; a callback that
// names no marked environment runs for the main application, as the host
// it reaches was made at start-up.
class DotNetCallerScope {
 public:
  explicit DotNetCallerScope(const JsEnvironment* env);
  ~DotNetCallerScope();
  DotNetCallerScope(const DotNetCallerScope&) = delete;
  DotNetCallerScope& operator=(const DotNetCallerScope&) = delete;

 private:
  const JsEnvironment* env_;
  uint64_t mark_ = 0;
};

// Operation kinds of DotNetCoreHostInvokeByName.
enum DotNetCallbackKind : int32_t {
  kDotNetGetProperty = 1,
  kDotNetSetProperty = 2,
  kDotNetCallDefault = 3,
  kDotNetClassName = 4,
  kDotNetLoad = 5,
  kDotNetAtomText = 100,
  kDotNetAtomUrl = 101,
  kDotNetAtomOf = 102,
};

// The callbacks by name, for tests that stand in for managed code. result
// receives a record the caller frees with DotNetReleaseResult; for kinds
// 100 and 101 name carries a name atom.
int32_t DotNetCoreHostInvokeByName(int32_t kind, void* object, const char* name,
                                   const DotNetValue* args, void* env, const void* position,
                                   DotNetValue** result);
void ReleaseDotNetResult(DotNetValue* record, uint8_t release);
int32_t ReleaseNativeObject(void* object);
void DotNetThreadDone();
