// The thread, status and timing functions through the real engine, on
// BmThreads and on plain threads.
#include "builtins/thread_functions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "builtins_fixture.h"
#include "host/bm_thread.h"
#include "script/script_harness.h"
#include "support/command_peer.h"
#include "support/scoped_env.h"
#include "util/global_settings.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs short scripts through the engine and checks the text each run leaves: a returned value
// after "=> ", a failure as "!! status N" with its details, and nothing when the script gives no
// value. Sleeping is timed with the steady clock against lower bounds, so a slow machine does not
// fail the tests. The remaining functions go through a table of scripts matched by regular
// expressions.
class ThreadFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
};

TEST_F(ThreadFunctionsTest, SleepEndsWithTheThreadsStop) {
  // Without a stop this sleep never ends: only the run flag ends it.
  auto* thread = new ScriptThread("Sleep(-1)");
  ASSERT_EQ(thread->Start(), 0);
  // The pause lets the script get into Sleep(-1) first, so that the stop meets a sleep already
  // under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  thread->RequestStop();
  ASSERT_TRUE(WaitDone(*thread));
  EXPECT_EQ(thread->out.rfind("!! status 2\n", 0), 0u) << "[" << thread->out << "]";
  thread->Release();
}

TEST_F(ThreadFunctionsTest, SleepOnAPlainThreadSleepsItAll) {
  std::string out;
  auto begin = Clock::now();
  std::thread plain([&out] {
    ScriptHarness harness;
    out = harness.Run("Sleep(300); UiSleep(0); return 'woke'");
  });
  // The lambda writes out by reference, so the join must come before out is read.
  plain.join();
  EXPECT_EQ(out, "=> woke\n");
  EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(300));
}

// A restricted script's sleep ends at "SAFE-SLEEP-LIMIT", a negative
// count included; an unrestricted one is not bound by it.
TEST_F(ThreadFunctionsTest, RestrictedSleepEndsAtTheLimit) {
  NameValuePair* pair = GlobalSettings.Obtain("SAFE-SLEEP-LIMIT");
  ASSERT_NE(pair, nullptr);
  // The limit is a process-wide setting in milliseconds, so the last line of the test empties it
  // again for the tests that follow.
  pair->value = BmStr::FromText("200");
  ScriptHarness harness;
  harness.env.restricted = 1;
  auto begin = Clock::now();
  EXPECT_EQ(harness.Run("Sleep(-1); Sleep(1000000); return 'woke'"), "=> woke\n");
  // Both sleeps are cut at 200 ms, which makes at least 400 ms together. That the script returns
  // at all shows that the negative count was bounded.
  EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(400));
  harness.env.restricted = 0;
  begin = Clock::now();
  // 450 ms lies well above the limit of 200, so reaching it shows that the limit was not applied.
  EXPECT_EQ(harness.Run("Sleep(450); return 'woke'"), "=> woke\n");
  EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(450));
  pair->value = BmStr();
}

TEST_F(ThreadFunctionsTest, StatusAndProcessFacts) {
  // With https_proxy empty, the DefaultHttpProxyName case has to take its value from http_proxy.
  ScopedEnv https("https_proxy", "");
  ScopedEnv http("http_proxy", "http://proxy.example:3128");
  struct Case {
    const char* script;
    bool restricted;
    const char* pattern;
  };
  // regex_match must cover the whole output, and [^]* also runs over line breaks, which a dot
  // would not. An empty pattern demands that the script leave no output.
  const Case cases[] = {
      {"Cancel()", true, "!! status 2\n[^]*"},
      {"CheckCurThread()", true, "!! status 21\n[^]*"},
      {"return CheckCurThread()", false, ""},
      {"GetSysSettingsParam('defaulthttpproxyname')", false,
       "!! status 8\nUnknown parameter name[^]*"},
      {"return GetSysSettingsParam('DefaultHttpProxyName')", false,
       "=> http://proxy.example:3128\n"},
      {"GetSysSettingsParam()", false, "!! status 16\n[^]*"},
      {"GetSysUserName()", true, "!! status 21\n[^]*"},
      {"SimulateCrash()", true, "!! status 21\n[^]*"},
      {"SetCurThreadDesc('x')", true, "!! status 21\n[^]*"},
      {"SetCurThreadActivityName()", false, "!! status 16\n[^]*"},
      {"SetCurThreadActivityName('step', 'x')", false, "!! status 3\n[^]*"},
      {"SetCurThreadDesc('d'); SetCurThreadActivityName('step', true); StatusMsg('m')", true,
       "!! status 21\n[^]*"},
      {"SetCurThreadDesc('d'); SetCurThreadActivityName('step', true); StatusMsg('m')", false, ""},
      {"var t = GetCurTicks(); return t >= 0 && t <= 4294967295", true, "=> true\n"},
      {"Sleep('x')", false, "!! status 8\nValue is not integer[^]*"},
      {"return IsMainThread()", false, "=> (true|false)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ScriptHarness harness;
    harness.env.restricted = c.restricted ? 1 : 0;
    std::string out = harness.Run(c.script);
    EXPECT_TRUE(std::regex_match(out, std::regex(c.pattern))) << out;
  }
  ScriptHarness harness;
  EXPECT_EQ(harness.Run("return GetSysUserName()"), "=> " + RunCommand("id -un") + "\n");
}

}  // namespace
