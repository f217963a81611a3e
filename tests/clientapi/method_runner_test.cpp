// XmMethodRunner and XmSafeElem: the script members, asynchronous runs,
// progress across threads and the process-wide method lock.
#include "clientapi/method_runner.h"

#include <thread>
#include <vector>

#include "base/bm_error_info.h"
#include "method_runner_fixture.h"
#include "support/log_capture.h"

namespace {

using MethodRunnerTest = MethodRunTest;

// The code is in the form Eval takes. An expected text that is just "ERR ", one digit and ": "
// checks the status alone.
struct Case {
  const char* code;
  const char* expected;
};

TEST_F(MethodRunnerTest, ScriptMembersAndTheirErrors) {
  // Each row gets a fresh environment and a fresh runner. The first and last rows show that a
  // runner reports "Operation already in progress" both before any run and after a successful
  // synchronous Run; an asynchronous run, tested below, leaves an empty description. The row with
  // four arguments for "d" shows the surplus 9 being ignored.
  const Case cases[] = {
      {"r = MethodRunner(obj, 'm'); r.ErrorDesc", "Operation already in progress"},
      {"r = MethodRunner(obj, 'm'); r.Error.description", "Operation already in progress"},
      {"r = MethodRunner(obj, 'm'); r.Run()", "ERR 8: Arguments not specified"},
      {"r = MethodRunner(obj, 'm'); r.Arguments", "ERR 8: Arguments not specified"},
      {"r = MethodRunner(obj, 'm'); r.Progress",
       "ERR 8: Progress information not supported for the method"},
      {"r = MethodRunner(obj, 'outer'); r.InnerProgress",
       "ERR 8: Inner progress information is not available"},
      {"r = MethodRunner(obj, 'outer'); '' + r.OptInnerProgress", "undefined"},
      {"r = MethodRunner(obj, 'stats'); r.Statistics",
       "ERR 8: Statistic information not supported for the method"},
      {"r = MethodRunner(obj, 'stats'); r.SetArguments(); r.Run(); r.Statistics.n.HasValue",
       "false"},
      {"r = MethodRunner(obj, 'm'); r.SetDefaultEnvObject(1)", "ERR 8: Invalid argument #1"},
      {"MethodRunner(obj, 'b')", "ERR 3: "},
      {"MethodRunner(obj)", "ERR 16: "},
      {"r = MethodRunner(obj, 'am'); r.RunAsync + ',' + r.RunUi", "true,false"},
      {"r = MethodRunner(obj, 'd'); r.SetArguments(5); r.Run(); r.Result", "5|dflt|false"},
      {"r = MethodRunner(obj, 'd'); r.SetArguments(5, 't', true, 9); r.Run(); r.Result",
       "5|t|true"},
      {"r = MethodRunner(obj, 'm'); r.SetArguments(1, 2); r.Run(); r.Result + r.ErrorDesc",
       "1|2Operation already in progress"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::string got = Eval(c.code);
    const std::string expected = c.expected;
    // "ERR 3: " is seven characters long, so the actual text is cut to seven and its message
    // ignored. "ERR 16: " has eight and is compared in full, which requires an empty message.
    if (expected.size() == 7 && expected.rfind("ERR ", 0) == 0) got = got.substr(0, 7);
    EXPECT_EQ(got, expected);
  }
}

Ref<XmMethodRunner> NewRunner(XmElem* element, XmFormElem* method,
                              std::initializer_list<int64_t> values) {
  // Adopt takes the reference New returns, so the Ref given back is the sole owner until a run
  // starts. WaitUntilDone counts on that.
  auto runner = Ref<XmMethodRunner>::Adopt(XmMethodRunner::New(element, method));
  VariantArray args;
  for (int64_t v : values) EXPECT_EQ(AppendVariantCopy(&args, IntValue(v)), 0);
  EXPECT_EQ(runner->SetArguments(args), 0);
  FreeVariantArray(&args);
  return runner;
}

// Until the run is over and its thread has let go of the runner (and so of
// the record, whose form the fixture frees).
void WaitUntilDone(XmMethodRunner* runner) {
  while (runner->IsRunning() || runner->RefCount() > 1) std::this_thread::yield();
}

TEST_F(MethodRunnerTest, AsynchronousRunPublishesItsOutcome) {
  Ref<XmMethodRunner> runner = NewRunner(obj, Method("am"), {21});
  ASSERT_EQ(runner->StartAsync(), 0);
  // The outcome is written by the run's own thread, so nothing is read before this returns. The
  // wait ends at a reference count of 1; a second Ref held by the test would keep it spinning for
  // ever.
  WaitUntilDone(runner.get());
  BmVariant result;
  runner->GetResult(&result);
  EXPECT_EQ(Text(result.ToStr()), "42");
  EXPECT_EQ(runner->GetErrorRef(), nullptr);
  EXPECT_EQ(Text(runner->GetErrorDesc()), "");
}

TEST_F(MethodRunnerTest, AsynchronousFailureGoesToTheNamedLog) {
  ScopedLogCapture logs;
  Ref<XmMethodRunner> runner = NewRunner(obj, Method("afail"), {});
  // Log capture and log name are both in place before StartAsync, because the failure may be
  // logged as soon as the thread runs.
  runner->ErrorLogName = BmStr::FromText("jobs");
  ASSERT_EQ(runner->StartAsync(), 0);
  WaitUntilDone(runner.get());
  EXPECT_EQ(runner->ErrorStatus(), 8);
  const std::string desc = Text(runner->GetErrorDesc());
  EXPECT_NE(desc.find("noSuchFunction"), std::string::npos) << desc;
  ASSERT_EQ(logs.TextsOf("jobs").size(), 1u);
  // One line: the description's line break is written as "\r\n".
  EXPECT_EQ(logs.TextsOf("jobs")[0], Text(MethodErrorLogLine(runner->GetErrorDesc())));
  // The literal stands for the characters backslash, r, backslash, n, the escaped form of the line
  // break; the next check makes sure no real line feed is left.
  EXPECT_NE(logs.TextsOf("jobs")[0].find("defined\\r\\n("), std::string::npos);
  EXPECT_EQ(logs.TextsOf("jobs")[0].find('\n'), std::string::npos);
  // The error object is the captured one.
  BmErrorInfo* error = runner->GetErrorRef();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, 8);
  // GetErrorRef hands out a reference of the caller's own, to be released here. After a successful
  // run it returns null and there is nothing to release.
  error->Release();
}

TEST_F(MethodRunnerTest, ProgressStaysWrappedAndOutlivesTheRunner) {
  Ref<XmMethodRunner> runner = NewRunner(obj, Method("outer"), {});
  BmVariant progress;
  ASSERT_EQ(runner->GetProperty(Atom("Progress"), &progress), 0);
  ASSERT_EQ(progress.kind, kKindObject);
  EXPECT_EQ(Text(progress.object->GetClassName()), "XmSafeElem");
  // This was the test's only reference to the runner. What follows works through the progress
  // wrapper alone.
  runner = Ref<XmMethodRunner>();  // the wrapper keeps the lock alive
  BmVariant child;
  ASSERT_EQ(progress.object->GetProperty(Atom("TaskName"), &child), 0);
  ASSERT_EQ(child.kind, kKindObject);
  EXPECT_EQ(Text(child.object->GetClassName()), "XmSafeElem");
  // The child is itself a wrapper, so writing and reading the task name both pass through
  // XmSafeElem and not through the bare element.
  ASSERT_EQ(child.object->SetValue(StrValue("task")), 0);
  BmVariant value;
  ASSERT_EQ(child.object->GetValue(&value), 0);
  EXPECT_EQ(Text(value.ToStr()), "task");
  ReleaseValueObject(child);
  ReleaseValueObject(progress);
}

TEST_F(MethodRunnerTest, InnerProgressDuringANestedRun) {
  // outer passes its runner to inner, which names its own progress and
  // reads it back through the outer runner's InnerProgress.
  EXPECT_EQ(Eval("r = MethodRunner(obj, 'outer'); r.SetArguments(); r.Run(); r.Result"), "in|in");
  // The same run, but asked from outside once it is over: the nested run has ended and its
  // progress is no longer to be had.
  EXPECT_EQ(Eval("r = MethodRunner(obj, 'outer'); r.SetArguments(); r.Run(); r.InnerProgress"),
            "ERR 8: Inner progress information is not available");
}

TEST_F(MethodRunnerTest, CriticalSectionsNeverOverlapAcrossThreads) {
  CritProbeState::overlap = false;
  CritProbeState::calls = 0;
  auto body = [this] {
    for (int i = 0; i < 1000; ++i) {
      BmVariant result;
      // A failed ASSERT leaves just the lambda, ending that thread's loop early; the count checked
      // after the joins then falls short too.
      ASSERT_EQ(RunFormMethod(obj, Method("crit"), nullptr, nullptr, &result), 0)
          << GetLastRaisedMessageForTest();
    }
  };
  std::thread first(body);
  std::thread second(body);
  first.join();
  second.join();
  EXPECT_FALSE(CritProbeState::overlap);
  // Two threads with 1000 runs each. The count shows that the probe was really reached, without
  // which a false overlap would prove nothing.
  EXPECT_EQ(CritProbeState::calls, 2000);
  // A CRITICAL-SECTION METHOD that calls another on the same thread.
  BmVariant result;
  // crit2 holds the method lock while it calls crit, which asks for it again. A lock that can't be
  // taken twice by one thread would hang here instead of returning an error.
  EXPECT_EQ(RunFormMethod(obj, Method("crit2"), nullptr, nullptr, &result), 0)
      << GetLastRaisedMessageForTest();
}

}  // namespace
