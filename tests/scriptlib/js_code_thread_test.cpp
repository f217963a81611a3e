// Script threads (Thread), ActiveThread objects and critical sections.
#include "scriptlib/js_code_thread.h"

#include "base/status_code.h"
#include "script/js_active_thread.h"
#include "scriptlib/js_background_task.h"
#include "scriptlib/js_critical_section.h"
#include "thread_harness.h"

namespace {

// The scripts here run on the test's thread and start code on others. TestSetStage and
// TestWaitStage hold a body at a chosen point, and TestWaitIdle waits for its end, so results are
// read only after the other thread has written them.
class JsCodeThreadTest : public ThreadTest {};

// The body waits for stage 1, so the second EvalCode surely comes while it runs and throws number
// 1003, status 3 after the subtraction. Param.n goes from 1 to 1 + 2 = 3, untouched by the refused
// code. Once idle, the same object accepts new code, which doubles 3 to 6.
TEST_F(JsCodeThreadTest, SecondStartIsRefusedWhileTheBodyRuns) {
  EXPECT_EQ(
      Run("var t = Thread();\n"
          "t.Param.n = 1;\n"
          "t.EvalCode('TestWaitStage(1); Param.n = Param.n + 2;"
          " Param.running = ActiveThread.IsRunning; Param.id = ActiveThread.UniqueThreadId;');\n"
          "var second;\n"
          "try { t.EvalCode('Param.n = 100;'); } catch (e) { second = e.number - 1000; }\n"
          "var during = t.IsRunning;\n"
          "TestSetStage(1);\n"
          "TestWaitIdle(t);\n"
          "var out = second + ' ' + during + ' ' + t.Param.n + ' ' + t.Param.running + ' ' +"
          " (t.Param.id == t.UniqueThreadId);\n"
          "t.EvalCode('Param.n = Param.n * 2;');\n"
          "TestWaitIdle(t);\n"
          "return out + ' ' + t.Param.n + ' ' + t.IsRunning;"),
      "=> 3 true 3 true true 6 false\n");
}

// Kill only asks the code to stop: the loop sees the request, leaves, and the statement after it
// still sets main. The second SetPostCode replaces the first, hence "runs on" and not "ran", and
// the post code itself no longer sees a stop request.
TEST_F(JsCodeThreadTest, KillEndsTheCodeAndThePostCodeStillRuns) {
  EXPECT_EQ(
      Run("var t = Thread();\n"
          "var set = t.SetPostCode('Param.post = TestStopRequested() ? \"stopped\" : \"ran\";');\n"
          "t.SetPostCode('Param.post = TestStopRequested() ? \"stopped\" : \"runs on\";');\n"
          "t.EvalCode('Param.inside = 1; while (!TestStopRequested()) TestSleep(5);"
          " Param.main = \"ended\";');\n"
          "t.Kill();\n"
          "TestWaitIdle(t);\n"
          "return set + ' ' + t.Param.main + ' ' + t.Param.post;"),
      "=> true ended runs on\n");
}

// The check goes by the class name of the objects in Param and compares the whole name: KvTrans is
// refused, while KvTransaction further down passes.
TEST_F(JsCodeThreadTest, RequestBoundParametersAreRefused) {
  struct Case {
    const char* class_name;
    const char* line;
  };
  for (const Case& c :
       {Case{"KvTrans", "tarvo|Request param for new thread is not allowed.|255"},
        Case{"KhResponse", "tarvo|Response param for new thread is not allowed.|255"}}) {
    SCOPED_TRACE(c.class_name);
    // The refusal comes from EvalCode itself as status 12, before any code starts: the thread is
    // not running and ran was never set.
    EXPECT_EQ(Run(std::string("var t = Thread(); t.Param.ok = 1; t.Param.r = TestObject('") +
                  c.class_name +
                  "');\n"
                  "var status; try { t.EvalCode('Param.ran = 1;'); } catch (e) { status = e.number "
                  "- 1000; }\n"
                  "return status + ' ' + t.IsRunning + ' ' + t.Param.GetOptProperty('ran');"),
              "=> 12 false undefined\n");
    EXPECT_EQ(LogLines(), std::vector<std::string>{c.line});
    {
      // The log is shared with other threads, so it is cleared under its lock; otherwise the next
      // case would also find this case's line.
      std::lock_guard<std::mutex> guard(log_lock);
      log_lines.clear();
    }
  }
  // Other objects pass.
  EXPECT_EQ(Run("var t = Thread(); t.Param.r = TestObject('KvTransaction');\n"
                "t.EvalCode('Param.ran = 1;'); TestWaitIdle(t); return t.Param.ran;"),
            "=> 1\n");
}

TEST_F(JsCodeThreadTest, MembersAndTheirErrors) {
  EXPECT_NE(Run("var t = Thread(); t.UniqueThreadId = 5;").find("l-value requred"),
            std::string::npos);
  // Threads that were never started already have an id of their own, and count as neither running
  // nor cancelled.
  EXPECT_EQ(Run("var t = Thread(); var a = t.UniqueThreadId; var b = Thread().UniqueThreadId;\n"
                "t.SetThreadIncumbency('clerk');\n"
                "return (a > 0) + ' ' + (a != b) + ' ' + t.IsCancelled + ' ' + t.IsRunning;"),
            "=> true true false false\n");
  EXPECT_NE(Run("var t = Thread(); t.EvalCode('var x = ;');").find("JavaScript syntax error."),
            std::string::npos);
  EXPECT_NE(Run("Thread().Nothing();").find("!! status"), std::string::npos);

  // Argument counts, and restricted callers.
  JsCodeThread* thread = JsCodeThread::New(nullptr);
  JsBackgroundTask* task = JsBackgroundTask::New();
  JsCriticalSection* section = JsCriticalSection::New();
  JsEnvironment safe;
  // One environment stands for a restricted caller and the other for a full one, so the same
  // method can be tried from both.
  ASSERT_EQ(safe.Init(&SafeEnvironment()), 0);
  JsEnvironment global;
  ASSERT_EQ(global.Init(&GlobalEnvironment()), 0);
  struct Case {
    BmObject* object;
    const char* method;
    JsEnvironment* env;
    int args;
    int status;
  };
  // Status 21 refuses the restricted environment and 16 a missing argument. The restricted cases
  // pass enough arguments, so their 21 can only come from the environment; CallMethod takes two,
  // which is why one already gives 16. Kill is open to both kinds of caller.
  const Case cases[] = {
      {thread, "EvalCode", &safe, 1, 21},      {thread, "EvalCodeUrl", &safe, 1, 21},
      {thread, "EvalCode", &global, 0, 16},    {thread, "EvalCodeUrl", &global, 0, 16},
      {thread, "SetPostCode", &global, 0, 16}, {thread, "SetThreadIncumbency", &global, 0, 16},
      {section, "Eval", &safe, 1, 21},         {section, "Eval", &global, 0, 16},
      {task, "CallMethod", &safe, 2, 21},      {task, "CallMethod", &global, 1, 16},
      // The post code runs unrestricted on the thread: a restricted script
      // handed the object may not set it.
      {thread, "SetPostCode", &safe, 1, 21},   {thread, "Kill", &safe, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    VariantArray args;
    // The values stay undefined because only their number matters: apart from Kill, which gets
    // none, the calls are refused.
    for (int i = 0; i < c.args; ++i) ASSERT_EQ(AppendVariantCopy(&args, BmVariant()), 0);
    BmVariant result;
    EXPECT_EQ(c.object->CallMethod(MemberNameTable().InternText(c.method), &args, c.env,
                                   JsSourcePos{}, &result),
              c.status);
    FreeVariantArray(&args);
  }
  thread->Release();
  task->Release();
  section->Release();
}

// The address is resolved against the calling script, which lies in the same folder as worker.js.
// A file that cannot be loaded fails in the caller and not later on the thread.
TEST_F(JsCodeThreadTest, EvalCodeUrlLoadsRelativeToTheCallingScript) {
  Write("worker.js", "Param.from = 'worker';");
  EXPECT_EQ(
      Run("var t = Thread(); t.EvalCodeUrl('worker.js'); TestWaitIdle(t); return t.Param.from;"),
      "=> worker\n");
  EXPECT_NE(Run("Thread().EvalCodeUrl('missing.js');").find("!! status"), std::string::npos);
}

// An error thrown on the thread does not reach the script that started it, so Run gives an empty
// result. The second run throws the text of status 2, which counts as a cancellation, so two
// failing runs leave one log line.
TEST_F(JsCodeThreadTest, FailuresOfTheCodeGoToTheDefaultLog) {
  EXPECT_EQ(Run("var t = Thread(); t.EvalCode('throw \"worker broke\";'); TestWaitIdle(t);\n"
                "t.EvalCode('throw \"" +
                std::string(GetStatusText(2).Text()) + "\";'); TestWaitIdle(t);"),
            "");
  // The threads must be gone before the log is read, or a line could still be on its way.
  WaitForThreadList();
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u) << "a cancelled run is not logged";
  // Searching backwards from position 0 can only match at the start, so this is a test for the
  // prefix.
  EXPECT_EQ(lines[0].rfind("|", 0), 0u);
  EXPECT_NE(lines[0].find("worker broke"), std::string::npos);
}

// A thread of the host that runs requests: its ActiveThread object reports
// the thread's class name and keeps the thread alive.
class RequestThread : public BmThread {
 public:
  // Written by the request thread and read by the test only after done is true; the atomic store
  // and load make the pointer visible in that order.
  BmObject* kept = nullptr;
  std::atomic<bool> done{false};

  BmStr GetClassName() const override { return BmStr::FromText("KvTrans"); }
  void Run() override {
    JsEnvironment env;
    // The environment lives only as long as Run, so without the extra reference taken below the
    // object could end together with it.
    if (env.Init(&GlobalEnvironment()) == 0 && BindActiveThread(nullptr, &env) == 0) {
      JsVariable* variable = env.FindVariable(ActiveThreadAtom());
      if (variable != nullptr && variable->value.kind == kKindObject) {
        kept = variable->value.object;
        kept->AddRef();  // kept beyond the request, as a dictionary would
      }
    }
    // Set even when the binding failed, so the waiting test goes on and then stops at its null
    // check.
    done.store(true);
  }
};

TEST_F(JsCodeThreadTest, ActiveThreadKeptBeyondItsRequestStaysSafe) {
  // Without a hosting thread the class is the script thread's own.
  JsEnvironment env;
  ASSERT_EQ(env.Init(&GlobalEnvironment()), 0);
  ASSERT_EQ(BindActiveThread(nullptr, &env), 0);
  EXPECT_STREQ(env.FindVariable(ActiveThreadAtom())->value.object->GetClassName().Text(),
               "JsCodeThread");

  auto* host = new RequestThread();
  ASSERT_EQ(host->Start(), 0);
  while (!host->done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Copied out before the release below, after which the thread object may be gone.
  BmObject* kept = host->kept;
  host->Release();
  WaitForThreadList();  // the request thread has dropped its own reference
  ASSERT_NE(kept, nullptr);
  EXPECT_STREQ(kept->GetClassName().Text(), "KvTrans");
  // Starts as true so that the false checked below must have come from the property.
  bool running = true;
  EXPECT_EQ(BmObject::GetBoolProperty(kept, "IsRunning", &running), 0);
  EXPECT_FALSE(running);
  kept->Release();
}

TEST_F(JsCodeThreadTest, CriticalSectionEval) {
  EXPECT_EQ(Run("var cs = CriticalSection(); return cs.Eval('return 5;');"), "=> 5\n");
  // The outer code raises n from 1 to 2 and the inner Eval returns 2 * 10 = 20. A lock that one
  // thread could not take twice would hang here.
  EXPECT_EQ(Run("var cs = CriticalSection(); var n = 1;\n"
                "return cs.Eval('n = n + 1; return cs.Eval(\"return n * 10;\");');"),
            "=> 20\n")
      << "re-entry on one thread, in the caller's environment";
  EXPECT_NE(Run("CriticalSection().Eval('return (;');").find("JavaScript syntax error."),
            std::string::npos);

  // Two threads count in one unguarded object through one section.
  EXPECT_EQ(Run("var cs = CriticalSection(); var c = {n: 0};\n"
                "var code = 'var i; for (i = 0; i < 300; i++) Param.cs.Eval(\"Param.c.n = "
                "Param.c.n + 1;\");';\n"
                "var a = Thread(); a.Param.cs = cs; a.Param.c = c;\n"
                "var b = Thread(); b.Param.cs = cs; b.Param.c = c;\n"
                "a.EvalCode(code); b.EvalCode(code); TestWaitIdle(a); TestWaitIdle(b);\n"
                "return c.n;"),
            "=> 600\n");
}

}  // namespace
