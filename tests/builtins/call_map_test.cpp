// CollectCallMap with the program's collector: its state codes, and the
// speedscope file of a recording read back by python3. The calls of these
// test threads are recorded only with "all threads"; a request thread's
// calls are shown in the real program (builtin_program_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "base/log_registry.h"
#include "builtins_fixture.h"
#include "script/script_harness.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

// Per frame name: how often it was opened and closed in all profiles, and
// whether every profile is nested properly.
std::string SummariseCallMap(const std::string& path) {
  return RunCommand(
      "python3 -c 'import json, sys\n"
      "d = json.load(open(sys.argv[1]))\n"
      "names = [f[\"name\"] for f in d[\"shared\"][\"frames\"]]\n"
      "count = {}\n"
      "ok = True\n"
      "for p in d[\"profiles\"]:\n"
      "    stack = []\n"
      "    for e in p[\"events\"]:\n"
      "        n = names[e[\"frame\"]]\n"
      "        if e[\"type\"] == \"O\": stack.append(n)\n"
      "        else: ok = ok and stack.pop() == n\n"
      "        count[n + e[\"type\"]] = count.get(n + e[\"type\"], 0) + 1\n"
      "    ok = ok and not stack\n"
      "print(\"f\", count.get(\"fO\", 0), count.get(\"fC\", 0), ok)' " +
      ShellQuote(path));
}

class CallMapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  void SetUp() override { SetLogDirSetting(logs_.path().c_str()); }
  void TearDown() override {
    (void)harness_.Run("CollectCallMap(false)");
    SetLogDirSetting("");
  }
  // The path CollectCallMap(false) answers.
  std::string Stop() {
    std::string out = harness_.Run("return CollectCallMap(false)");
    EXPECT_EQ(out.rfind("=> " + logs_.path().string() + "/callmap-", 0), 0u) << out;
    return out.size() > 4 ? out.substr(3, out.size() - 4) : out;
  }
  TempDir logs_;
  ScriptHarness harness_;
};

TEST_F(CallMapTest, StateCodes) {
  const std::pair<const char*, const char*> steps[] = {
      {"return CollectCallMap(false)", "=> 3\n"},
      {"return CollectCallMap(true)", "=> 1\n"},
      {"return CollectCallMap(true)", "=> 2\n"},
  };
  for (const auto& [script, expected] : steps) EXPECT_EQ(harness_.Run(script), expected) << script;
  Stop();
  EXPECT_EQ(harness_.Run("return CollectCallMap(true, false, 'x')"), "=> 0\n");
  EXPECT_EQ(harness_.Run("return CollectCallMap(false)"), "=> 3\n");
  EXPECT_EQ(harness_.Run("return CollectCallMap(true, false, 'speedscope', 'tree')"), "=> 0\n");
  EXPECT_EQ(harness_.Run("return CollectCallMap()").rfind("!! status 16\n", 0), 0u);
}

TEST_F(CallMapTest, OnlyAllThreadsRecordsThisThreadsCalls) {
  const std::string calls = "function f(x) { return x + 1; } for (var i = 0; i < 10; i++) f(i);";
  ASSERT_EQ(harness_.Run("return CollectCallMap(true)"), "=> 1\n");
  (void)harness_.Run(calls);
  EXPECT_EQ(SummariseCallMap(Stop()), "f 0 0 True");

  ASSERT_EQ(harness_.Run("return CollectCallMap(true, true, 'speedscope', 'flatten', true)"),
            "=> 1\n");
  (void)harness_.Run(calls);
  EXPECT_EQ(SummariseCallMap(Stop()), "f 10 10 True");
}

}  // namespace
