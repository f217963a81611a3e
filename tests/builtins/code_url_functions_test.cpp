// Calls of code named at run time: functions of script files beside the
// calling file, whole files as expressions, methods by name, code-library
// methods called as a client would.
#include "builtins/code_url_functions.h"

#include <gtest/gtest.h>

#include <string>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "builtins_fixture.h"
#include "script/script_harness.h"
#include "support/temp_dir.h"

namespace {

// SetUp writes small script files that differ in what their top level does, and the tests call
// into them by name from a script that runs as caller.js in the same folder. A call first runs the
// called file's top level and then the named function, so the expected numbers show how often that
// top level ran and whose variables it used.
class CodeUrlFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  void SetUp() override {
    // n is not declared here, so it has to come from the object given to CallCodeUrlMethod. With
    // {n: 0} the first call raises n to 1 and f(2) gives 2 * 10 + 1 = 21; the second raises it to
    // 2 and gives 22, leaving o.n at 2.
    dir_.WriteFile("lib.js", "n = n + 1;\nfunction f(a) { return a * 10 + n; }\n");
    // Declares its own n, so every call starts from 0 again: f(2) gives 21 and a following f(3)
    // gives 31, not 32.
    dir_.WriteFile("fresh.js", "var n = 0;\nn++;\nfunction f(a) { return a * 10 + n; }\n");
    // g is a variable, so asking for it as a function must fail just as an unknown name does.
    dir_.WriteFile("num.js", "var g = 5;\nfunction h() { return 1; }\n");
    dir_.WriteFile("bad.js", "function f( {\n");
    dir_.WriteFile("expr.js", "6 * 7");
    // f is well formed, yet calling it fails, because the top level runs first and stops at
    // nofn().
    dir_.WriteFile("fails.js", "var ok = 1;\nnofn();\nfunction f() { return 1; }\n");
  }
  // The switch belongs to the application object shared by the tests. It is reset here because a
  // failed ASSERT leaves a test early and would skip a reset at its end.
  void TearDown() override { GetCurrentApplication()->restrictedFileAccess = false; }

  // Runs as code of a file in the fixtures' folder.
  std::string Run(const std::string& script) {
    return harness_.Run(script, ("file://" + (dir_.path() / "caller.js").string()).c_str());
  }
  // Failure texts are compared as prefixes, since a source position may follow the message; other
  // results must match whole.
  void ExpectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.script);
      const std::string out = Run(c.script);
      if (c.expected.rfind("!!", 0) == 0) {
        EXPECT_EQ(out.rfind(c.expected, 0), 0u) << out;
      } else {
        EXPECT_EQ(out, c.expected);
      }
    }
  }

  TempDir dir_;
  ScriptHarness harness_;
};

// EvalCodeUrl gives the value of a file that is a bare expression, but code passed as the second
// argument needs its own return: 'f(3)' yields nothing and 'return f(3)' yields 31. Built-in names
// can be called through a file as well, so 'Array' with 1 and 2 has length 2.
TEST_F(CodeUrlFunctionsTest, FunctionsOfFilesRunTheTopLevelAnew) {
  ExpectCases({
      // The object's members are names of the file; its top level ran twice.
      {"var o = {n: 0}; return CallCodeUrlMethod(o, 'lib.js', 'f', 2) + ' ' +"
       " CallCodeUrlMethod(o, 'lib.js', 'f', 2) + ' ' + o.n",
       "=> 21 22 2\n"},
      {"return CallCodeUrlFunction('fresh.js', 'f', 2) + ' ' + CallCodeUrlFunction('fresh.js', 'f', 3)",
       "=> 21 31\n"},
      {"CallCodeUrlFunction('num.js', 'g')", "!! status 8\nNo such function: g()"},
      {"CallCodeUrlFunction('num.js', 'nothing')", "!! status 8\nNo such function: nothing()"},
      {"return CallCodeUrlFunction('num.js', 'h')", "=> 1\n"},
      {"return CallCodeUrlFunction('num.js', 'Array', 1, 2).length", "=> 2\n"},
      {"CallCodeUrlFunction('fails.js', 'f')", "!! status 8\nnofn() not defined"},
      {"CallCodeUrlFunction('missing.js', 'f')", "!! status 20\n"},
      {"CallCodeUrlFunction('lib.js')", "!! status 16\n"},
      {"CallCodeUrlMethod(5, 'lib.js', 'f')", "!! status 8\nValue is not an object"},
      {"return EvalCodeUrl('expr.js')", "=> 42\n"},
      {"return EvalCodeUrl('fresh.js', 'f(3)')", ""},
      {"return EvalCodeUrl('fresh.js', 'return f(3)')", "=> 31\n"},
      {"return EvalCodeUrl('fresh.js', 'return f(')", "!! status 8\nJavaScript syntax error."},
  });
  // A syntax error names the file and its line.
  const std::string out = Run("CallCodeUrlFunction('bad.js', 'f')");
  EXPECT_EQ(out.rfind("!! status 8\nJavaScript syntax error.", 0), 0u) << out;
  // The position follows the message, so it is searched for separately from the prefix check.
  EXPECT_NE(out.find("bad.js,   line 1"), std::string::npos) << out;
}

// The argument array may be left out, as the 'zz' case shows by getting as far as the method
// lookup, but an explicit undefined is refused. RunOnServer must be a boolean; the text 'no' is
// not converted.
TEST_F(CodeUrlFunctionsTest, MethodsByName) {
  ExpectCases({
      {"return CallObjectMethod([3, 1], 'join', ['-'])", "=> 3-1\n"},
      {"return CallObjectMethod([3, 1], 'indexOf', [1])", "=> 1\n"},
      {"CallObjectMethod([1], 'join', undefined)",
       "!! status 8\n3rd argument must be javascript array"},
      {"CallObjectMethod([1], 'join', {})", "!! status 8\n3rd argument must be javascript array"},
      {"CallObjectMethod([1], 'zz')", "!! status 8\nUnknown method: zz()"},
      {"CallObjectMethod(5, 'zz')", "!! status 8\nInvalid argument #1"},
      {"CallObjectMethod([1], 'join', [], [])", "!! status 8\nInvalid argument #4"},
      {"CallObjectMethod([1])", "!! status 16\n"},
      {"CallServerMethod('lib', 'm', 5)",
       "!! status 8\n3rd argument must be javascript array or javascript object"},
      {"CallServerMethod('lib', 'm', [], 5)", "!! status 8\nInvalid argument #4"},
      {"CallServerMethod('lib', 'm', [], {RunOnServer: 'no'})", "!! status 8\nInvalid argument #4"},
      {"CallServerMethod('lib')", "!! status 16\n"},
  });
}

// RunOnServer false makes the client's checks here: a method without
// ALLOW-CALL-FROM-CLIENT is refused, named arguments meet their parameters.
TEST_F(CodeUrlFunctionsTest, ServerMethodsCalledAsAClient) {
  // The META string stands before Add and opens that function to clients. Hidden has no such mark
  // and is refused.
  const std::string lib = dir_.WriteFile(
      "srv.js",
      "\"META:ALLOW-CALL-FROM-CLIENT:1\";\nfunction Add(a, b) { return a + '|' + b; }\n"
      "function Hidden() { return 'hidden'; }\n");
  // The call is left open after the library's path, so each case adds its method, arguments and
  // options.
  const std::string call = "CallServerMethod('" + lib + "', ";
  // Named arguments are matched by name and not by order: {b: 4, a: 3, c: 9} gives a = 3 and b =
  // 4, hence "3|4", and c, which has no parameter, is dropped.
  ExpectCases({
      {"return " + call + "'Add', [1, 2], {RunOnServer: false})", "=> 1|2\n"},
      {"return " + call + "'Add', {b: 4, a: 3, c: 9}, {RunOnServer: false})", "=> 3|4\n"},
      {call + "'Hidden', [], {RunOnServer: false})",
       "!! status 8\nCalling from a client is not allowed"},
  });
}

TEST_F(CodeUrlFunctionsTest, ARestrictedApplicationReadsCodeOnlyFromItsFolders) {
  // A second folder, apart from the fixture's. The files in dir_ exist, so status 21 for them
  // comes from the rule and not from a missing file.
  TempDir allowed;
  allowed.WriteFile("in.js", "function f() { return 'in'; }\n");
  XmApplication* app = GetCurrentApplication();
  app->restrictedFileAccess = true;
  // The last case can succeed only if the folder was accepted, so the test stops here otherwise.
  ASSERT_EQ(app->AllowOwnFolder(BmStr::FromText(allowed.path().c_str())), 0);
  ExpectCases({
      {"CallCodeUrlFunction('fresh.js', 'f', 1)", "!! status 21\n"},
      {"EvalCodeUrl('expr.js')", "!! status 21\n"},
      {"EvalCodePageUrl('expr.js')", "!! status 21\n"},
      {"return CallCodeUrlFunction('" + (allowed.path() / "in.js").string() + "', 'f')", "=> in\n"},
  });
}

}  // namespace
