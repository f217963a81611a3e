// Background tasks (BackgroundTask) calling library methods, and the
// progress levels (TaskProgress) they publish.
#include "scriptlib/js_background_task.h"

#include "script/global_code_bindings.h"
#include "script/js_array.h"
#include "scriptlib/js_task_progress.h"
#include "support/variant_values.h"
#include "thread_harness.h"

namespace {

// The functions wait on a shared stage number that the tests raise. In Levels, stage 1 announces
// that both levels are open, 2 lets it end the outer one, 3 announces that this is done, and 4
// lets it return. Tests can thus look at each state while the task stands still.
constexpr const char* kTaskLibrary =
    "namespace tasks {\n"
    "  function Add(a, b) { return a + b; }\n"
    "  function Fail(why) { throw why; }\n"
    "  function FailWith(a, b) { throw 'failed ' + a; }\n"
    "  function WaitFor(n) { TestWaitStage(n); return 'waited ' + n; }\n"
    "  function Caller() { return TestCaller(); }\n"
    "  function Levels() {\n"
    "    var p = TaskProgress(); p.TaskName = 'outer'; p.ItemCount = -1;\n"
    "    var q = TaskProgress(); q.TaskName = 'inner';\n"
    "    TestSetStage(1); TestWaitStage(2);\n"
    "    p.Terminate();\n"
    "    TestSetStage(3); TestWaitStage(4);\n"
    "    return q.TaskName;\n"
    "  }\n"
    "}\n";

// The caller a thread works for, as the fake carrying hooks below see it:
// a number per thread, 0 for none; the copies in flight are counted.
thread_local int test_caller = 0;
// Atomic because a copy is made on the starting thread and may be freed on another one.
std::atomic<int> caller_copies{0};

// No caller gives null and is not counted, so there is nothing to free for it later.
void* CopyTestCaller() {
  if (test_caller == 0) return nullptr;
  caller_copies.fetch_add(1);
  return new int(test_caller);
}

// Must not be given null: deleting it would do nothing, but the count would still go down.
void FreeTestCaller(void* copy) {
  caller_copies.fetch_sub(1);
  delete static_cast<int*>(copy);
}

// Takes over the copy: the number is read first and the copy freed after. Null sets the thread
// back to no caller.
void EnterTestCaller(void* copy) {
  test_caller = copy != nullptr ? *static_cast<int*>(copy) : 0;
  if (copy != nullptr) FreeTestCaller(copy);
}

// Reports the number of the thread it is called on, which shows scripts whom that thread works
// for.
int GetTestCaller(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  result->SetInteger(test_caller);
  return 0;
}

class JsBackgroundTaskTest : public ThreadTest {
 protected:
  // The base setup has to run before the library can be written and registered.
  void SetUp() override {
    ThreadTest::SetUp();
    ASSERT_EQ(Register(Write("tasks.js", kTaskLibrary)), "");
  }
};

TEST_F(JsBackgroundTaskTest, NewTaskAndSynchronousCalls) {
  // Script errors carry the status plus 1000, hence the subtraction. A task that has never run
  // already holds an error with status 1.
  EXPECT_EQ(Run("var t = BackgroundTask();\n"
                "return t.IsRunning + ' ' + t.Result + ' ' + (t.Error.number - 1000) + ' ' +"
                " t.ErrorDesc + ' ' + t.MaxProgressLevels + ' ' + t.RunAsync;"),
            "=> false undefined 1 Operation already in progress 1 false\n");
  // The array gives 2 + 3 = 5 and is left empty. The object passes its values by parameter name, 1
  // + 10 = 11, and Result keeps the value of the latest call.
  EXPECT_EQ(Run("var t = BackgroundTask(); var a = [2, 3];\n"
                "var r = t.CallMethod('tasks', 'Add', a);\n"
                "var named = t.CallMethod('tasks', 'Add', {b: 10, a: 1});\n"
                "return r + ' ' + a.length + ' ' + named + ' ' + t.Result + ' ' + t.ErrorDesc;"),
            "=> 5 0 11 11 Operation already in progress\n")
      << "the array's values move into the task; a synchronous call keeps the error";
  // A synchronous failure is the status of CallMethod itself.
  EXPECT_NE(Run("BackgroundTask().CallMethod('tasks', 'Nope');").find("Unknown method: Nope"),
            std::string::npos);
  // An unknown namespace is reported like an unknown method, by the method's name.
  EXPECT_NE(Run("BackgroundTask().CallMethod('nowhere', 'Add');").find("Unknown method: Add"),
            std::string::npos);
}

TEST_F(JsBackgroundTaskTest, SettingsAndArgumentErrors) {
  EXPECT_EQ(
      Run("var t = BackgroundTask();\n"
          "t.ShowProgress = true; t.RunOnServer = true; t.ShowCompletionMessage = true;\n"
          "t.MaxProgressLevels = 3; t.ErrorLogName = 42;\n"
          "return t.ShowProgress + ' ' + t.RunOnServer + ' ' + t.ShowCompletionMessage + ' ' +"
          " t.MaxProgressLevels + ' ' + t.ErrorLogName;"),
      "=> true true true 3 42\n");
  EXPECT_NE(Run("BackgroundTask().MaxProgressLevels = 'many';").find("Value is not integer"),
            std::string::npos);
  // A number, a text, null and an object of another kind are all refused with status 8. Although
  // RunAsync is set, the error reaches the caller directly and the task does not start.
  for (const char* third : {"7", "'text'", "null", "Thread()"}) {
    SCOPED_TRACE(third);
    EXPECT_EQ(Run(std::string("var t = BackgroundTask(); t.RunAsync = true; var e8;\n"
                              "try { t.CallMethod('tasks', 'Add', ") +
                  third +
                  "); } catch (e) { e8 = (e.number - 1000) + ' ' + e.message; }\n"
                  "return e8 + ' / ' + t.IsRunning;"),
              "=> 8 3rd argument must be javascript array or javascript object / false\n");
  }
  // A server call answers locally until the client protocols exist.
  EXPECT_EQ(Run("var t = BackgroundTask(); t.RunOnServer = true; return t.CallMethod('tasks', "
                "'Add', [1, 1]);"),
            "=> 2\n");
}

TEST_F(JsBackgroundTaskTest, AsynchronousCallPublishesItsOutcome) {
  // WaitFor cannot return before stage 1, so the reads in between surely see a running task: no
  // result yet, and a second call refused with status 3. Once it has ended well, the initial error
  // is gone and its text is empty.
  EXPECT_EQ(Run("var t = BackgroundTask(); t.RunAsync = true;\n"
                "var r = t.CallMethod('tasks', 'WaitFor', [1]);\n"
                "var during = r + ' ' + t.IsRunning + ' ' + t.Result;\n"
                "var again; try { t.CallMethod('tasks', 'Add', [1, 2]); } catch (e) { again = "
                "e.number - 1000; }\n"
                "TestSetStage(1); TestWaitIdle(t);\n"
                "return during + ' / ' + again + ' / ' + t.Result + ' ' + t.Error + ' [' + "
                "t.ErrorDesc + ']';"),
            "=> undefined true undefined / 3 / waited 1 undefined []\n");
  // The log is read after this wait, so a line written by the task's thread would not be missed.
  WaitForThreadList();
  EXPECT_TRUE(LogLines().empty());

  // A failure is kept and logged to the task's error log, unless progress
  // is shown.
  EXPECT_EQ(Run("var t = BackgroundTask(); t.RunAsync = true; t.ErrorLogName = 'tasklog';\n"
                "t.CallMethod('tasks', 'Fail', ['first failure']); TestWaitIdle(t);\n"
                "var first = (t.Error.number - 1000) + ' ' + t.Error.message + ' ' + t.Result;\n"
                "t.ShowProgress = true;\n"
                "t.CallMethod('tasks', 'Fail', ['second failure']); TestWaitIdle(t);\n"
                "return first + ' / ' + t.Error.message + ' / ' + (t.ErrorDesc.indexOf('second "
                "failure') >= 0);"),
            "=> 8 first failure undefined / second failure / true\n");
  WaitForThreadList();
  std::vector<std::string> lines = LogLines();
  // Only the first failure is logged, because the second ran with ShowProgress on. The line begins
  // with the task's ErrorLogName.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("tasklog|", 0), 0u);
  EXPECT_NE(lines[0].find("first failure"), std::string::npos);
}

// A script thread and an asynchronous task work for the caller of the
// script that started them, and for no caller when it had none.
TEST_F(JsBackgroundTaskTest, ThreadsWorkForTheCallerOfTheScriptThatStartedThem) {
  JsThreadCallerHooks& hooks = GetJsThreadCallerHooks();
  // The hooks are shared beyond this test, so the old set is copied here and put back at the end.
  const JsThreadCallerHooks saved = hooks;
  hooks.copy_caller = &CopyTestCaller;
  hooks.enter_caller = &EnterTestCaller;
  hooks.free_caller = &FreeTestCaller;
  ASSERT_EQ(BindGlobalFunction("TestCaller", CodeAccessClass::kApplication, &GetTestCaller), 0);
  // With 7 the hooks carry a real copy to each new thread; with 0 they carry null, and the threads
  // must not show the 7 of the round before.
  for (const int caller : {7, 0}) {
    SCOPED_TRACE(caller);
    // This is the value of the test's own thread, on which Run executes the script; the new
    // threads get theirs only through the hooks.
    test_caller = caller;
    const std::string c = std::to_string(caller);
    EXPECT_EQ(
        Run("var t = Thread(); t.EvalCode('Param.c = TestCaller();'); TestWaitIdle(t);\n"
            "var b = BackgroundTask(); b.RunAsync = true; b.CallMethod('tasks', 'Caller', []);\n"
            "TestWaitIdle(b); return t.Param.c + ' ' + b.Result + ' ' + TestCaller();"),
        "=> " + c + " " + c + " " + c + "\n");
  }
  WaitForThreadList();
  // Each copy made for a thread must have been freed once, by the thread that entered it or by the
  // free hook. The wait above comes first because a thread still starting could hold one.
  EXPECT_EQ(caller_copies.load(), 0);
  test_caller = 0;
  hooks = saved;
}

TEST_F(JsBackgroundTaskTest, TaskDroppedWhileItRuns) {
  // The script ends while WaitFor is still held at stage 1, so its reference to the task goes
  // before the run is over.
  EXPECT_EQ(
      Run("var t = BackgroundTask(); t.RunAsync = true; t.CallMethod('tasks', 'WaitFor', [1]);"),
      "");
  stage.store(1);  // the task object now lives only through its thread
}

// An idle task shows an empty level and no inner one. While Levels runs, outer and inner are views
// of live levels; after the outer level ends, its view reads empty and t.Progress moves up to the
// inner one. Views refuse writes. The -1 set in the library reads as 4294967295 because counts are
// unsigned 32-bit numbers.
TEST_F(JsBackgroundTaskTest, ProgressLevelsSeenFromTheStartingScript) {
  EXPECT_EQ(
      Run("var t = BackgroundTask(); t.RunAsync = true;\n"
          "var idle = t.Progress; var none = t.OptInnerProgress;\n"
          "var a = '[' + idle.TaskName + '] ' + idle.ItemCount + ' ' + none;\n"
          "t.CallMethod('tasks', 'Levels');\n"
          "TestWaitStage(1);\n"
          "var outer = t.Progress; var inner = t.OptInnerProgress;\n"
          "var b = outer.TaskName + ' ' + outer.ItemCount + ' ' + inner.TaskName;\n"
          "TestSetStage(2); TestWaitStage(3);\n"
          "var c = '[' + outer.TaskName + '] ' + outer.ItemCount + ' ' + t.Progress.TaskName +"
          " ' ' + t.OptInnerProgress;\n"
          "var w; try { outer.TaskName = 'x'; } catch (e) { w = e.message; }\n"
          "TestSetStage(4); TestWaitIdle(t);\n"
          "return a + ' / ' + b + ' / ' + c + ' / ' + w + ' / ' + t.Result + ' [' +"
          " t.Progress.TaskName + '] [' + inner.TaskName + ']';"),
      "=> [] undefined undefined / outer 4294967295 inner / [] undefined inner undefined / "
      "Unknown object property: TaskName / inner [] []\n");
}

TEST_F(JsBackgroundTaskTest, TaskProgressFields) {
  // The index -2 wraps to 4294967294. Clear leaves ItemCount at 10, and neither Clear nor
  // Terminate touches TaskName or ActivityName.
  EXPECT_EQ(Run("var p = TaskProgress();\n"
                "p.TaskName = 'load'; p.ActivityName = 'read'; p.ItemCount = 10;"
                " p.CurrentItemIndex = -2; p.CurrentItemName = 'a.txt';\n"
                "var a = p.ItemCount + ' ' + p.CurrentItemIndex + ' ' + p.CurrentItemName;\n"
                "p.Clear(); var b = p.ItemCount;\n"
                "p.ItemCount = null;\n"
                "p.Terminate();\n"
                "return a + ' / ' + b + ' / ' + p.ItemCount + ' ' + p.CurrentItemIndex + ' [' +"
                " p.CurrentItemName + '] ' + p.TaskName + ' ' + p.ActivityName;"),
            "=> 10 4294967294 a.txt / 10 / undefined undefined [] load read\n");
  EXPECT_NE(Run("TaskProgress().ItemCount = 'x';").find("Value is not integer"), std::string::npos);

  JsTaskProgress* progress = JsTaskProgress::New(true);
  ASSERT_NE(progress, nullptr);
  bool is_method = false;
  // Terminate is found as a method, while the data field TaskName is not reported as a member at
  // all.
  EXPECT_TRUE(progress->HasMember(MemberNameTable().InternText("Terminate"), &is_method));
  EXPECT_TRUE(is_method);
  EXPECT_FALSE(progress->HasMember(MemberNameTable().InternText("TaskName"), &is_method));
  progress->Release();
}

// Levels made and ended on a task thread, read through delegates and
// cloned from another thread while they change.
class ProgressTask : public JsThread {
 public:
  // Set to 1 once the outer level exists; the test waits for it before it looks into the list.
  std::atomic<int> step{0};
  // Ends the loop in Run. The outer level lives until then, so the test may use its plain pointer
  // up to the moment it sets this.
  std::atomic<bool> stop{false};
  // Gives the name of the real task class, so a check by class name takes this thread for a
  // background task.
  BmStr GetClassName() const override { return BmStr::FromText("JsBackgroundTask"); }
  // The outer level is made before step is set, so it is first in the list when the test looks.
  // Each turn then opens an inner level, changes the outer one and closes the inner one, which
  // keeps both the list and the fields moving.
  void Run() override {
    JsTaskProgress* outer = JsTaskProgress::New(true);
    step.store(1);
    for (uint32_t i = 0; !stop.load(); ++i) {
      JsTaskProgress* inner = JsTaskProgress::New(true);
      {
        // Both numbers change under one lock, so a reader that takes it sees them equal. Without
        // it a clone could get the new count with the old index.
        std::lock_guard<std::recursive_mutex> guard(outer->lock);
        outer->itemCount = i;
        outer->currentItemIndex = i;
        outer->itemCountSet = outer->currentIndexSet = true;
      }
      inner->Release();
    }
    outer->Release();
  }
};

TEST_F(JsBackgroundTaskTest, ProgressListUnderConcurrentChange) {
  auto* task = new ProgressTask();
  ASSERT_EQ(task->Start(), 0);
  while (task->step.load() == 0) std::this_thread::yield();
  JsTaskProgress* outer = nullptr;
  {
    // The task's thread adds and removes inner levels all the time, so the list may be read only
    // under its lock.
    std::lock_guard<std::recursive_mutex> guard(task->listLock);
    outer = task->progressList[0];
  }
  // The view is made from the task and the level, and it stays usable after that level has ended,
  // as the reads after the loop show.
  TaskProgressDelegate* view = TaskProgressDelegate::New(task, outer);
  const uint64_t count_atom = MemberNameTable().InternText("ItemCount");
  for (int i = 0; i < 2000; ++i) {
    JsTaskProgress* copy = outer->Clone();  // not on a task thread: joins no list
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->itemCount, copy->currentItemIndex) << "one moment";
    copy->Release();
    BmVariant value;
    ASSERT_EQ(view->GetProperty(count_atom, &value), 0);
  }
  // From here on outer may be gone at any time, so only the view is used below.
  task->stop.store(true);
  WaitForThreadList();
  BmVariant value;
  ASSERT_EQ(view->GetProperty(count_atom, &value), 0);
  EXPECT_EQ(value.kind, kKindUndefined) << "an ended level reads from the fallback";
  // Every level must have left the list when it was released, the inner ones as well as the outer.
  EXPECT_EQ(task->progressList.count, 0u);
  view->Release();
  task->Release();
}

// Many asynchronous runs, each watched from the starting thread: once
// IsRunning reads false, Result and Error are those of the run.
TEST_F(JsBackgroundTaskTest, StressRunningFalseMeansTheOutcomeIsFinal) {
  // Names are interned once here, so the polling loop does no lookups by text.
  const uint64_t is_running = MemberNameTable().InternText("IsRunning");
  const uint64_t result_atom = MemberNameTable().InternText("Result");
  const uint64_t error_atom = MemberNameTable().InternText("Error");
  const uint64_t desc_atom = MemberNameTable().InternText("ErrorDesc");
  constexpr int kRuns = 1000;
  constexpr int kAtOnce = 4;
  // 250 rounds of 4 tasks at once, with n running from 0 to 999.
  for (int round = 0; round < kRuns / kAtOnce; ++round) {
    JsBackgroundTask* tasks[kAtOnce];
    for (int k = 0; k < kAtOnce; ++k) {
      const int n = round * kAtOnce + k;
      JsBackgroundTask* task = JsBackgroundTask::New();
      ASSERT_NE(task, nullptr);
      task->runAsync = true;
      task->showProgress = true;  // failures are not logged
      VariantArray args;
      ASSERT_EQ(AppendVariantCopy(&args, StrValue("tasks")), 0);
      // Every third run fails: n = 9 calls FailWith and throws 'failed 9', n = 10 calls Add and
      // gives 20.
      ASSERT_EQ(AppendVariantCopy(&args, StrValue(n % 3 == 0 ? "FailWith" : "Add")), 0);
      JsArray* array = JsArray::New();
      BmVariant number;
      number.SetInteger(n);
      // Both arguments are n, so the outcome tells which run it belongs to and a mix-up between
      // the four tasks would show.
      ASSERT_EQ(array->SetElemByIndex(0, number), 0);
      ASSERT_EQ(array->SetElemByIndex(1, number), 0);
      BmVariant array_value;
      array_value.SetObject(array);
      ASSERT_EQ(AppendVariantCopy(&args, array_value), 0);
      BmVariant returned;
      // The arguments are laid out as for CallMethod in a script: namespace, method, array. The
      // call returns at once with undefined, as no result exists yet.
      ASSERT_EQ(task->StartCall(&args, &returned), 0);
      EXPECT_EQ(returned.kind, kKindUndefined);
      // The test gives up its references while the run may still be going, so the task has to keep
      // what it needs itself.
      FreeVariantArray(&args);
      array->Release();
      tasks[k] = task;
    }
    for (int k = 0; k < kAtOnce; ++k) {
      const int n = round * kAtOnce + k;
      JsBackgroundTask* task = tasks[k];
      for (;;) {
        BmVariant running;
        // IsRunning must be read first. If it came after Result, the run could end between the two
        // reads, and a missing result would be taken for the final one.
        ASSERT_EQ(task->GetProperty(is_running, &running), 0);
        BmVariant result;
        ASSERT_EQ(task->GetProperty(result_atom, &result), 0);
        BmVariant error;
        ASSERT_EQ(task->GetProperty(error_atom, &error), 0);
        BmVariant desc;
        ASSERT_EQ(task->GetProperty(desc_atom, &desc), 0);
        const bool done = running.boolean == 0;
        if (done) {
          SCOPED_TRACE(n);
          if (n % 3 == 0) {
            // The cast below is valid only for an object, so any other kind must stop the test.
            ASSERT_EQ(error.kind, kKindObject);
            EXPECT_EQ(static_cast<BmErrorInfo*>(error.object)->code, 8);
            EXPECT_NE(std::string(desc.text.Text()).find(std::to_string(n)), std::string::npos);
            EXPECT_EQ(result.kind, kKindUndefined);
          } else {
            EXPECT_EQ(error.kind, kKindUndefined);
            ASSERT_EQ(result.kind, kKindInteger);
            EXPECT_EQ(result.integer, 2 * n);
          }
        } else {
          // The run may have ended between the two reads.
          EXPECT_TRUE(result.kind == kKindUndefined || n % 3 != 0) << n;
        }
        // Each pass may receive objects that have to be released. This stands before the break so
        // that the last pass releases its own too.
        ReleaseValueObject(result);
        ReleaseValueObject(error);
        if (done) break;
        std::this_thread::yield();
      }
      // Reached only after IsRunning read false, so the outcome has been checked before the task
      // is let go.
      task->Release();
    }
  }
}

}  // namespace
