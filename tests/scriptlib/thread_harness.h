// Script threads and background tasks in tests: native functions through
// which scripts and library methods wait for the test and for each other,
// a stand-in for request-bound objects, and the captured log lines.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime_hooks.h"
#include "host/bm_thread.h"
#include "library_harness.h"
#include "script/global_code_bindings.h"
#include "util/file_url_scheme.h"

// An object that answers only its class name ("KvTrans" stands for the
// request, "KhResponse" for the response).
class NamedTestObject : public BmObject {
 public:
  explicit NamedTestObject(std::string name) : name_(std::move(name)) {}
  BmStr GetClassName() const override { return BmStr::FromText(name_.c_str()); }

 private:
  std::string name_;
};

class ThreadTest : public LibraryTest {
 protected:
  static inline std::atomic<int> stage{0};
  static inline std::mutex log_lock;
  static inline std::vector<std::string> log_lines;  // "log|text|level"

  static void SetUpTestSuite() {
    LibraryTest::SetUpTestSuite();
    (void)RegisterFileUrlScheme();  // 3 once an earlier suite registered it
    GetRuntimeHooks().current_thread_object = [] {
      return static_cast<BmObject*>(GetCurrentBmThread());
    };
    ASSERT_EQ(BindGlobalFunction("TestSetStage", CodeAccessClass::kApplication, &SetStage), 0);
    ASSERT_EQ(BindGlobalFunction("TestWaitStage", CodeAccessClass::kApplication, &WaitStage), 0);
    ASSERT_EQ(BindGlobalFunction("TestSleep", CodeAccessClass::kApplication, &Sleep), 0);
    ASSERT_EQ(
        BindGlobalFunction("TestStopRequested", CodeAccessClass::kApplication, &StopRequested), 0);
    ASSERT_EQ(BindGlobalFunction("TestObject", CodeAccessClass::kApplication, &NewNamedObject), 0);
    ASSERT_EQ(BindGlobalFunction("TestWaitIdle", CodeAccessClass::kApplication, &WaitIdle), 0);
  }

  void SetUp() override {
    LibraryTest::SetUp();
    stage.store(0);
    {
      std::lock_guard<std::mutex> guard(log_lock);
      log_lines.clear();
    }
    saved_log_ = GetRuntimeHooks().write_log_line;
    GetRuntimeHooks().write_log_line = &CaptureLogLine;
  }

  void TearDown() override {
    // Threads still finishing use the environments and the collection.
    WaitForThreadList();
    GetRuntimeHooks().write_log_line = saved_log_;
    LibraryTest::TearDown();
  }

  static void WaitForThreadList() {
    for (int i = 0; i < 20000 && GetThreadListCount() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(GetThreadListCount(), 0);
  }

  static std::vector<std::string> LogLines() {
    std::lock_guard<std::mutex> guard(log_lock);
    return log_lines;
  }

 private:
  static void CaptureLogLine(const char* log_name, const char* text, int level) {
    std::lock_guard<std::mutex> guard(log_lock);
    log_lines.push_back(std::string(log_name) + "|" + text + "|" + std::to_string(level));
  }

  static int64_t IntArg(JsArgList* args) {
    int64_t value = 0;
    if (args->count > 0) (void)(*args)[0]->ToInt64(&value);
    return value;
  }

  static int SetStage(uint64_t, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
    stage.store(static_cast<int>(IntArg(args)));
    return 0;
  }

  // Waits (at most 20 s) until the stage is reached or the thread is asked
  // to stop.
  static int WaitStage(uint64_t, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
    const int64_t wanted = IntArg(args);
    for (int i = 0; i < 20000 && stage.load() < wanted && !IsStopRequested(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
  }

  static int Sleep(uint64_t, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
    SleepUnlessStopped(static_cast<uint64_t>(IntArg(args)));
    return 0;
  }

  static int StopRequested(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&,
                           BmVariant* result) {
    result->SetBool(IsStopRequested());
    return 0;
  }

  static int NewNamedObject(uint64_t, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                            BmVariant* result) {
    BmStr name = (*args)[0]->ToStr();
    result->SetObject(new NamedTestObject(name.Text()));
    return 0;
  }

  // Waits (at most 20 s) until the object's IsRunning reads false.
  static int WaitIdle(uint64_t, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
    BmObject* object = (*args)[0]->object;
    for (int i = 0; i < 20000; ++i) {
      bool running = true;
      if (int status = BmObject::GetBoolProperty(object, "IsRunning", &running)) return status;
      if (!running) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 3;
  }

  decltype(RuntimeHooks::write_log_line) saved_log_ = nullptr;
};
