/*
 * Checks how a child process is started: how its argument text becomes words, which environment
 * and folder it gets, and what comes back from it. Real programs run: a shell, and a probe from
 * the TARVO_BIN folder that prints its arguments and environment to its error output. Input and
 * results share one ProcessRunOptions, where exitCode and stdErrText are read after the call.
 */
#include "host/process_runner.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/bm_error_info.h"
#include "base/raise_error.h"
#include "base/thread_error.h"
#include "support/command_peer.h"
#include "support/file_test_folder.h"

namespace {

std::string ProbePath() { return std::string(getenv("TARVO_BIN")) + "/child_probe"; }

// Up to a minute: a started child may be slow to run on a busy machine.
bool WaitForFile(const std::filesystem::path& path) {
  for (int i = 0; i < 3000 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Looks once more after the loop, so a file that appears during the last sleep still counts.
  return std::filesystem::exists(path);
}

TEST(ExecuteProcessTest, SplitsTheCommandTextLikeTheProgramsOwnRuntime) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  // The texts pass C++ escaping first: the third is p a\"b with one backslash, the fourth p a\\"b
  // c" with two. Before a quote, backslashes halve; an odd one left over makes the quote literal,
  // otherwise the quote opens or closes a group.
  const Case cases[] = {
      {"prog a  b\tc", {"prog", "a", "b", "c"}},
      {"\"my prog\" \"x y\" z", {"my prog", "x y", "z"}},
      {"p a\\\"b", {"p", "a\"b"}},                 // 1 backslash + quote: literal quote
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},         // 2 backslashes + quote: one, then grouping
      {"p C:\\dir\\ x", {"p", "C:\\dir\\", "x"}},  // backslashes alone stay
      {"p \"a\"\"b\"", {"p", "a\"b"}},             // "" inside quotes is a quote
      {"p \"\"", {"p", ""}},                       // an empty quoted word counts
      {"c:\\tools\\x.exe a", {"c:\\tools\\x.exe", "a"}},
      {"  ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitProgramCommandLine(c.text), c.words);
  }
}

TEST(ExecuteProcessTest, CaptureWithoutWaitStartsNothing) {
  TempDir dir;
  std::filesystem::path marker = dir.path() / "started";
  ProcessRunOptions options;
  // The inner quotes keep the script together, so the shell gets it as the single word after -c.
  options.arguments = S("-c \"touch " + marker.string() + "\"");
  options.captureStdErr = true;
  EXPECT_EQ(ExecuteProcess(S("/bin/sh"), &options), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Reading stderr requires 'wait' flag");
  // Gives a child started by mistake time to create the file; without the pause the check could
  // pass merely because the child was slow.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(marker));

  // The same program without capture and without wait runs on its own.
  options.captureStdErr = false;
  ASSERT_EQ(ExecuteProcess(S("/bin/sh"), &options), 0);
  // Nobody waits for this child, so 0 says only that it was started, not how it ended.
  EXPECT_EQ(options.exitCode, 0);
  EXPECT_TRUE(WaitForFile(marker));
}

TEST(ExecuteProcessTest, WaitGivesExitCodeAndErrorOutput) {
  struct Case {
    const char* arguments;
    int exit_code;
    const char* err;
  };
  const Case cases[] = {
      {"-c \"printf x >&2; exit 3\"", 3, "x"},
      {"-c \"echo only-output\"", 0, ""},  // standard output is not captured
      {"-c \"kill -9 $$\"", 128 + 9, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ProcessRunOptions options;
    options.arguments = S(c.arguments);
    options.captureStdErr = true;
    options.wait = true;
    ASSERT_EQ(ExecuteProcess(S("/bin/sh"), &options), 0);
    EXPECT_EQ(options.exitCode, c.exit_code);
    EXPECT_STREQ(options.stdErrText.Text(), c.err);
  }
}

// Runs the probe and returns what it wrote to its error output.
std::string RunProbe(ProcessRunOptions* options) {
  options->captureStdErr = true;
  options->wait = true;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
  // function that returns a string.
  EXPECT_EQ(ExecuteProcess(S(ProbePath()), options), 0);
  return options->stdErrText.Text();
}

TEST(ExecuteProcessTest, GivenEnvironmentIsAllTheChildSees) {
  const char* saved = getenv("SystemRoot");
  // Copied now, since setenv may invalidate the text behind the pointer; afterwards the pointer
  // only tells whether the variable was set.
  std::string saved_value = saved != nullptr ? saved : "";
  setenv("SystemRoot", "/srv/system", 1);
  {
    ProcessRunOptions options;
    ASSERT_EQ(options.environment.ReadHeaderText("A: 1\n", true, false), 0);
    // Only A was given, yet SystemRoot follows it: the server's own value is added when the given
    // list lacks one.
    EXPECT_EQ(RunProbe(&options), "env:A=1\nenv:SystemRoot=/srv/system\n");
  }
  {
    ProcessRunOptions options;
    ASSERT_EQ(options.environment.ReadHeaderText("systemroot: /own\nB: 2\n", true, false), 0);
    // The lower-case name counts as SystemRoot, so /own stays and the server's value isn't added.
    EXPECT_EQ(RunProbe(&options), "env:systemroot=/own\nenv:B=2\n");
  }
  {
    ProcessRunOptions options;  // no environment: the server's own
    EXPECT_NE(RunProbe(&options).find("env:SystemRoot=/srv/system\n"), std::string::npos);
  }
  // The environment belongs to the whole process, so later tests would see the changed value if it
  // weren't put back.
  if (saved != nullptr) {
    setenv("SystemRoot", saved_value.c_str(), 1);
  } else {
    unsetenv("SystemRoot");
  }
}

TEST(ExecuteProcessTest, ArgumentsReachTheChildAsWordsNeverThroughAShell) {
  ProcessRunOptions options;
  options.arguments = S("a \"b c\" d\\\"e $(touch x);y");
  std::string seen = RunProbe(&options);
  // Cuts off the environment listing that follows the arguments. The text $(touch x);y arrives as
  // two plain words split at the space, which shows that no shell has read it.
  EXPECT_EQ(seen.substr(0, seen.find("env:")), "arg:a\narg:b c\narg:d\"e\narg:$(touch\narg:x);y\n");
}

TEST(ExecuteProcessTest, CommandLineOnlyFindsTheProgramByItsFirstWord) {
  TempDir dir;
  ProcessRunOptions options;
  options.useCommandLineOnly = true;
  options.workDir = S(dir.path().string());
  options.arguments = S("-c \"pwd >&2\"");
  options.captureStdErr = true;
  options.wait = true;
  // The bare name sh is searched for, not taken as a path, and the child's pwd shows that workDir
  // was applied.
  ASSERT_EQ(ExecuteProcess(S("sh"), &options), 0);
  EXPECT_EQ(std::string(options.stdErrText.Text()), dir.path().string() + "\n");
}

TEST(ExecuteProcessTest, MissingProgramIsNotFoundWithItsPath) {
  struct Case {
    const char* path;
    bool command_line_only;
  };
  // A full path and a bare name that has to be searched for fail alike: status 20, with the name
  // in the error as it was given.
  const Case cases[] = {{"/nonexistent/prog", false}, {"no-such-program-here", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ProcessRunOptions options;
    options.useCommandLineOnly = c.command_line_only;
    options.wait = true;
    int status = ExecuteProcess(S(c.path), &options);
    EXPECT_EQ(status, 20);
    EXPECT_EQ(FilePathOf(status), c.path);
  }
}

}  // namespace
