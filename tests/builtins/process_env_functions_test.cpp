// Processes, environment variables and thread cancellation through the
// real engine, with /bin/sh as the child. Restricted applications run in
// the real program (builtin_program_test.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "builtins_fixture.h"
#include "script/script_harness.h"
#include "support/temp_dir.h"

namespace {

struct Case {
  std::string script;
  std::string expected;  // the whole output, or its beginning for a failure
};

class ProcessEnvFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  void ExpectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.script);
      const std::string out = harness_.Run(c.script);
      if (c.expected.rfind("!!", 0) == 0) {
        EXPECT_EQ(out.rfind(c.expected, 0), 0u) << out;
      } else {
        EXPECT_EQ(out, c.expected);
      }
    }
  }
  ScriptHarness harness_;
};

TEST_F(ProcessEnvFunctionsTest, ProcessesAndTheirExitCodes) {
  TempDir dir;
  const std::string out_file = (dir.path() / "env.txt").string();
  ExpectCases({
      {"return ProcessExecute('/bin/sh', '-c \"exit 3\"', 'wait=1')", "=> 3\n"},
      {"return ProcessExecute('/bin/sh', '-c \"exit 0\"', 'wait=true')", "=> 0\n"},
      {"return ProcessExecute('/bin/sh', '-c \"exit 3\"', 'WAIT')", "=> 3\n"},
      {"return ProcessExecute('/bin/sh', '-c \"exit 3\"', 'wait=yes') === undefined", "=> true\n"},
      {"ProcessExecute('/bin/sh', '-c \"exit 3\"', 'exitCodeException=1')",
       "!! status 8\nProcess sh exited with code 3"},
      {"ProcessExecute('/bin/sh', '-c \"echo oops >&2; exit 4\"', 'exitCodeException=1;stdErr')",
       "!! status 8\nProcess sh exited with code 4"},
      {"ProcessExecute('/bin/sh', '', 'stdErr')",
       "!! status 8\nReading stderr requires 'wait' flag"},
      {"ProcessExecute('/bin/sh', '', 'bad name=1')", "!! status 8\nInvalid options."},
      {"return ProcessExecute('sh', '-c \"exit 5\"', 'sys;wait')", "=> 5\n"},
      {"ProcessExecute('/no/such/program', '', 'wait')", "!! status 20\n"},
      {"ProcessExecute()", "!! status 16\n"},
      {"return ProcessExecute('/bin/sh', '-c \"env > " + out_file + "\"', 'wait', {A: '1'}) + ' ' +"
       " LoadFileData('" + out_file + "').indexOf('A=1')",
       "=> 0 0\n"},
      {"ShellExecute('open', '/tmp', '', [1])", "!! status 8\nInvalid argument #4"},
      {"ShellExecute('open', 'x-local://a', '', {wait: 1})", "!! status 8\nValue is not boolean"},
  });
  const std::string details = harness_.Run(
      "ProcessExecute('/bin/sh', '-c \"echo oops >&2; exit 4\"', 'exitCodeException=1;stdErr')");
  EXPECT_NE(details.find("oops"), std::string::npos) << details;
  // The child gets exactly the listed variables and SystemRoot.
  std::string names;
  for (const std::string& line : {std::string("A=1"), std::string("SystemRoot=")}) {
    EXPECT_NE(harness_.Run("return LoadFileData('" + out_file + "')").find(line), std::string::npos)
        << line;
  }
  EXPECT_EQ(harness_.Run("return LoadFileData('" + out_file + "').indexOf('HOME=')"), "=> -1\n");
}

TEST_F(ProcessEnvFunctionsTest, EnvironmentAndStatelessContext) {
  setenv("TARVO_TEST_VALUE", "abc", 1);
  unsetenv("TARVO_TEST_UNSET");
  ExpectCases({
      {"return GetSysEnvironmentVariable('TARVO_TEST_VALUE')", "=> abc\n"},
      {"return '[' + GetSysEnvironmentVariable('TARVO_TEST_UNSET') + ']'", "=> []\n"},
      {"return GetHttpInfo().length", "=> 0\n"},
      {"return SetSecurityContext(1, 2) === undefined && GetActiveThreadIncumbency() === undefined",
       "=> true\n"},
      {"GetSysEnvironmentVariable()", "!! status 16\n"},
  });
}

TEST_F(ProcessEnvFunctionsTest, CancellingAScriptThreadByItsIdentifier) {
  ExpectCases({
      {"CancelThreadByUniqueId(0)", ""},
      {"CancelThreadByUniqueId(5000000000)", ""},
      {"CancelThreadByUniqueId('x')", "!! status 3\n"},
      {"CancelThreadByUniqueId()", "!! status 16\n"},
      {"var t = Thread(); t.EvalCode('Param.slept = 1; try { Sleep(60000); } catch (e) {"
       " Param.code = e.number; }');"
       " for (var i = 0; i < 6000 && !t.IsRunning; i++) Sleep(10);"
       " CancelThreadByUniqueId(t.UniqueThreadId);"
       " for (var j = 0; j < 6000 && t.IsRunning; j++) Sleep(10);"
       " return t.IsCancelled + ' ' + t.IsRunning",
       "=> true false\n"},
  });
}

TEST_F(ProcessEnvFunctionsTest, RestrictedChildrenOfGlobalAreRefused) {
  // A field expression runs restricted under the Global caller.
  for (const char* call :
       {"GetSysEnvironmentVariable(\\'PATH\\')", "SetSecurityContext()", "GetSecurityContext()",
        "SetActiveThreadIncumbency()", "GetActiveThreadIncumbency()", "GetHttpInfo()",
        "CancelThreadByUniqueId(0)", "ProcessExecute(\\'/bin/true\\')",
        "ShellExecute(\\'open\\', \\'/tmp\\')"}) {
    const std::string out = harness_.Run(std::string("ArrayExtract([1], '") + call + "')");
    EXPECT_EQ(out.rfind("!! status 21\n", 0), 0u) << call << "\n" << out;
  }
}

}  // namespace
