/*
 * Runs the console shell over prepared input and checks what it prints, which script hooks it
 * calls and which failures become host messages. The last two tests cover the script shell: which
 * setting values start it and how often it retries. The fake hooks append to one shared call
 * record, and a countdown makes the call hook fail a chosen number of times. SetUp empties both
 * and sends host messages to the log, so a test can tell them apart from the shell's own output.
 */
#include "host/console_shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/wide_lower_case_map.h"
#include "host/bm_thread.h"
#include "host/daemon_host.h"
#include "support/log_capture.h"
#include "util/global_settings.h"

namespace {

// One hook call. The kind names the hook; for "rctg" the other two fields hold its numbers as
// decimal text.
struct ScriptCall {
  std::string kind;
  std::string text;
  std::string argument;
};

std::vector<ScriptCall>& Calls() {
  static std::vector<ScriptCall> calls;
  return calls;
}
// How many of the next FakeCall calls fail; each failure takes one off, and at 0 calls succeed.
int failures_left = 0;

int FakeCall(const char* name, const char* argument) {
  // Recorded before the failure is decided, so failed tries count as calls too.
  Calls().push_back({"call", name, argument});
  if (failures_left > 0) {
    --failures_left;
    return RaiseError("the shell is not ready");
  }
  return 0;
}

int FakeEval(const char* text) {
  Calls().push_back({"eval", text, ""});
  return 0;
}

int FakeRebuild(uint64_t first, uint64_t second) {
  Calls().push_back({"rctg", std::to_string(first), std::to_string(second)});
  return 0;
}

// A listed thread that waits for its stop.
class IdleThread : public BmThread {
 public:
  void Run() override {
    while (!IsStopRequested()) SleepUnlessStopped(1000);
  }
};

class ConsoleShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadLowerCaseMapping(), 0);
    Calls().clear();
    failures_left = 0;
    GetConsoleHooks() = {&FakeEval, &FakeCall, &FakeRebuild};
    GlobalSettings.Clear();
    HostOutputMode.store(1);  // host messages become log lines the capture sees
  }
  void TearDown() override {
    GetConsoleHooks() = {};
    GlobalSettings.Clear();
    HostOutputMode.store(2);
  }

  void SetSetting(const char* name, const char* value) {
    // A failed assertion here leaves only this helper; the calling test goes on without the
    // setting.
    NameValuePair* pair = GlobalSettings.Obtain(name);
    ASSERT_NE(pair, nullptr);
    pair->value = BmStr::FromText(value);
  }

  // Runs the shell over the input and returns what it printed.
  std::string RunShell(const std::string& input) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // All input is written before anyone reads, so it must fit into the pipe's buffer or this
    // write would block for good.
    EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // With the write end closed the shell meets the end of input after the last byte; otherwise a
    // script without "exit" or "quit" would leave it waiting.
    close(fds[1]);
    FILE* out = tmpfile();
    std::atomic<bool> serving{true};
    RunConsoleShell(fds[0], out, serving);
    close(fds[0]);
    // The file was written from its start, so the position is the length of the output. It has to
    // be read before rewind sets it to 0.
    std::string text(static_cast<size_t>(ftell(out)), '\0');
    rewind(out);
    EXPECT_EQ(fread(text.data(), 1, text.size(), out), text.size());
    fclose(out);
    return text;
  }
};

TEST_F(ConsoleShellTest, DispatchesCommandsInOrder) {
  SetSetting("X-SHELL-COMMAND", "App.Shell");
  ScopedLogCapture log;
  // Longer than the shell takes in one piece: it arrives as two, and each is answered as an
  // unknown command.
  std::string long_line(300, 'x');
  std::string out = RunShell(
      "information\n"
      "evaluate now\n"
      "X-Shell it's; here \n"
      "x-shell\"a;b\"\n"
      "x-shell\n"
      "rctg\n"
      "rctg,7,8\r\n"
      "rctg,5\n"
      "RCTG\n"
      "\n  \t\n" +
      long_line + "\n" +
      "QUIT\n"
      "never read\n");
  // information, RCTG and the two pieces of the long line.
  EXPECT_EQ(out, "Unknown command\nUnknown command\nUnknown command\nUnknown command\n");

  std::vector<std::string> seen;
  for (const auto& call : Calls())
    seen.push_back(call.kind + "|" + call.text + "|" + call.argument);
  // "evaluate now" reaches the eval hook, so more than the exact word is accepted. X-Shell works
  // in either case while RCTG in capitals is unknown. A bare "rctg" passes two zeros.
  const std::vector<std::string> expected = {
      "eval|forum_messages.CheckSync()|",
      "call|App.Shell|it's here",  // a string value, semicolons gone
      "call|App.Shell|ab",         // a surrounding pair of quotes gone
      "call|App.Shell|",
      "rctg|0|0",
      "rctg|7|8",
  };
  EXPECT_EQ(seen, expected);
  // "rctg,5" lacks its second number: 13, written as a host message.
  std::vector<std::string> messages = log.TextsOf("");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], GetStatusText(13).Text());
}

TEST_F(ConsoleShellTest, InfoListsEveryThreadAndEndOfInputEndsTheShell) {
  std::vector<IdleThread*> threads = {new IdleThread, new IdleThread};
  for (auto* thread : threads) ASSERT_EQ(thread->Start(), 0);
  // The id is 0 until the thread has set it, and the expected text below is built from these ids.
  for (auto* thread : threads) {
    while (thread->thread_id.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string expected;
  {
    std::lock_guard<std::recursive_mutex> guard(ThreadListLock());
    for (BmThread* thread : ThreadList())
      expected += std::to_string(thread->thread_id.load()) + "\n";
  }
  EXPECT_EQ(RunShell("INFO\ninfo"), expected + expected);  // the last line needs no line feed
  for (auto* thread : threads) {
    thread->RequestStop();
    // Release may follow the request at once because a running thread holds its own reference. The
    // pointers must not be used after this; the wait below goes by the list count instead.
    thread->Release();
  }
  while (GetThreadListCount() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST_F(ConsoleShellTest, FailuresAreHostMessagesWithoutHooks) {
  GetConsoleHooks() = {};
  ScopedLogCapture log;
  EXPECT_EQ(RunShell("eval\nx-shell a\nrctg\nexit\n"), "");
  // One message each for eval, x-shell and rctg, whose hooks are null; "exit" adds none.
  EXPECT_EQ(log.TextsOf("").size(), 3u);
}

TEST_F(ConsoleShellTest, ScriptShellStartsOnlyForItsSwitchValues) {
  struct Case {
    const char* value;  // null: absent
    bool starts;
  };
  // The comparison is exact, so "TRUE" does not start the shell. An empty value does, which makes
  // it different from an absent setting.
  const Case cases[] = {{"true", true},  {"1", true},    {"", true},
                        {"TRUE", false}, {"yes", false}, {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(absent)");
    GlobalSettings.Clear();
    if (c.value != nullptr) SetSetting("x-shell-start", c.value);
    EXPECT_EQ(IsScriptShellRequested(), c.starts);
  }
}

TEST_F(ConsoleShellTest, ScriptShellRetriesUntilItRunsOrGivesUp) {
  SetSetting("X-SHELL-COMMAND", "App.Shell");
  DaemonHostTimings saved = GetDaemonHostTimings();
  GetDaemonHostTimings().script_shell_retry_ms = 10;
  GetDaemonHostTimings().script_shell_tries = 5;
  struct Case {
    int failures;
    size_t calls;
    size_t messages;
  };
  // With five tries allowed, two failures take 2 + 1 = 3 calls and stay silent, while 100 failures
  // use up all five calls and leave a single message.
  const Case cases[] = {{0, 1, 0}, {2, 3, 0}, {100, 5, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    ScopedLogCapture log;
    Calls().clear();
    failures_left = c.failures;
    RunScriptShell();
    ASSERT_EQ(Calls().size(), c.calls);
    EXPECT_EQ(Calls()[0].text, "App.Shell");
    EXPECT_EQ(Calls()[0].argument, "");
    std::vector<std::string> messages = log.TextsOf("");
    ASSERT_EQ(messages.size(), c.messages);
    if (c.messages != 0) { EXPECT_NE(messages[0].find("the shell is not ready"), std::string::npos); }
  }
  // The timings are shared by the process, so the shortened retry values must not stay behind.
  GetDaemonHostTimings() = saved;
}

}  // namespace
