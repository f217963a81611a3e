// Script text evaluated at run time, through the real engine on the
// program's start-up road: nested, in place, with a default, under the
// process-wide lock, in the Safe environment and in a named one.
#include "builtins/eval_functions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "builtins_fixture.h"
#include "script/script_harness.h"

namespace {

class EvalFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
};

struct EvalCase {
  const char* script;
  const char* expected;  // the whole output, or its beginning for a failure
};

void ExpectCases(const EvalCase* cases, size_t count, ScriptHarness* harness) {
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(cases[i].script);
    const std::string out = harness->Run(cases[i].script);
    const std::string expected = cases[i].expected;
    if (expected.rfind("!!", 0) == 0) {
      EXPECT_EQ(out.rfind(expected, 0), 0u) << out;
    } else {
      EXPECT_EQ(out, expected);
    }
  }
}

TEST_F(EvalFunctionsTest, TextRunsNestedInPlaceOrWithADefault) {
  const EvalCase cases[] = {
      {"return eval('1+2')", "=> 3\n"},
      // Declarations stay in the nested run; only a return gives a value.
      {"return eval('var x=5; x') + ' ' + OptEval('x', 'gone')", "=> undefined gone\n"},
      {"return eval('var x=5; return x')", "=> 5\n"},
      {"return eval('n + 1', 'ignored')", "!! status 8\nn not defined"},
      {"var n = 4; return eval('n + 1')", "=> 5\n"},
      {"InPlaceEval('var y=1'); return y", "=> 1\n"},
      {"return InPlaceEval('2')", ""},
      {"function f() { InPlaceEval('return 7'); return 8; } return f()", "=> 7\n"},
      // In the caller's frame inside loops run by the compiled form.
      {"var n = 0; for (var i = 0; i < 9; i++) { n += i; if (i == 3) InPlaceEval('break'); } "
       "return n + ',' + i",
       "=> 6,3\n"},
      {"function f() { for (var k = 0; k < 5; k++) if (k == 2) InPlaceEval('return k * 10'); "
       "return 0; } return f()",
       "=> 20\n"},
      // A `with` run in place in a call's frame changes that frame's scope
      // objects only: its callees see the object, later runs do not.
      {"function g() { return w; } function f() { var r; "
       "InPlaceEval('with ({w: 3}) { r = g(); }'); return r + OptEval('w', '-'); } return f()",
       "=> 3-\n"},
      {"return OptEval('nofn()', 9)", "=> 9\n"},
      {"return OptEval('nofn()')", ""},
      {"return OptEval('3')", "=> 3\n"},
      {"OptEval('1+', 9)", "!! status 8\nJavaScript syntax error."},
      {"eval('1+')", "!! status 8\nJavaScript syntax error."},
      {"eval()", "!! status 16\n"},
      {"return ExtEval('a + 1', 'Safe', null, [{a: 4}])", "=> 5\n"},
      {"return ExtEval('LoadUrlData != null')", "=> true\n"},
      {"ExtEval('LoadUrlData', 'Safe')", "!! status 8\nLoadUrlData not defined"},
      {"ExtEval('1', 'Nowhere')", "!! status 8\nInvalid argument #2"},
      {"CheckCodeSyntax('1+')", "!! status 8\nJavaScript syntax error."},
      {"return CheckCodeSyntax('nofn()')", ""},  // parsed, not run
  };
  ScriptHarness harness;
  ExpectCases(cases, std::size(cases), &harness);
}

TEST_F(EvalFunctionsTest, SafeEvalRunsRestrictedWithScopeObjects) {
  const EvalCase cases[] = {
      {"SafeEval('1', [1])", "!! status 8\nArray entry is not an object"},
      {"SafeEval('1', {})", "!! status 8\nArgument is not a JavaScript array"},
      {"SafeEval('1', 5)", "!! status 8\nValue is not an object"},
      {"SafeEval('LoadUrlData')", "!! status 8\nLoadUrlData not defined"},
      {"return SafeEval('a + b', [{a: 4}, {b: 2}])", "=> 6\n"},
      // Calls inside the text see the objects too.
      {"return SafeEval('function h() { return g(); } function g() { return a * b; } "
       "return h()', [{a: 4}, {b: 2}])",
       "=> 8\n"},
      // A method that refuses restricted callers refuses the text.
      {"SafeEval('d.SelectAll()', [{d: new Dictionary()}])", "!! status 21\n"},
      {"return SafeEval('var q = 1; return q') + ' ' + OptEval('q', 'gone')", "=> 1 gone\n"},
      {"SafeEval()", "!! status 16\n"},
  };
  ScriptHarness harness;
  ExpectCases(cases, std::size(cases), &harness);
}

// A restricted frame that still sees the Global names, as the code of a
// restricted application does: every evaluating and loading road refuses
// it before looking at the arguments; SafeEval, the property functions and
// CallObjectMethod run, and the method called runs restricted too.
TEST_F(EvalFunctionsTest, RestrictedCallersAreRefused) {
  const EvalCase cases[] = {
      {"eval()", "!! status 21\n"},
      {"InPlaceEval()", "!! status 21\n"},
      {"OptEval()", "!! status 21\n"},
      {"EvalCs()", "!! status 21\n"},
      {"ExtEval()", "!! status 21\n"},
      {"CheckCodeSyntax()", "!! status 21\n"},
      {"CheckCodePageSyntax()", "!! status 21\n"},
      {"EvalCodePage()", "!! status 21\n"},
      {"EvalCodePageUrl()", "!! status 21\n"},
      {"EvalRichCodePageUrl()", "!! status 21\n"},
      {"CallCodeUrlFunction()", "!! status 21\n"},
      {"CallCodeUrlMethod()", "!! status 21\n"},
      {"EvalCodeUrl()", "!! status 21\n"},
      {"CallServerMethod()", "!! status 21\n"},
      {"return SafeEval('2 * 3')", "=> 6\n"},
      {"return GetObjectProperty({a: 1}, 'a')", "=> 1\n"},
      {"return CallObjectMethod([3, 1], 'join', ['-'])", "=> 3-1\n"},
      {"CallObjectMethod(new Dictionary(), 'SelectAll')", "!! status 21\n"},
  };
  ScriptHarness harness;
  harness.env.restricted = 1;
  ExpectCases(cases, std::size(cases), &harness);
}

TEST_F(EvalFunctionsTest, EvalCsNestsOnItsThreadAndTimesOutElsewhere) {
  ScriptHarness harness;
  EXPECT_EQ(harness.Run("return EvalCs(\"EvalCs('1+1') + 1\")"), "=> 3\n");
  EXPECT_EQ(harness.Run("EvalCs('1+')").rfind("!! status 8\nJavaScript syntax error.", 0), 0u);

  SetEvalCsWaitLimit(100);
  auto* owner = new ScriptThread("EvalCs('Sleep(-1)')");  // holds the lock until stopped
  ASSERT_EQ(owner->Start(), 0);
  // Until the owner holds the lock a try runs at once; once it does, the
  // try waits past the limit and its text never runs.
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (out.find("CS timeout expired") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    out = harness.Run("EvalCs(\"print('ran')\")");
  }
  EXPECT_EQ(out.rfind("!! status 8\nCS timeout expired", 0), 0u) << out;
  EXPECT_EQ(out.find("ran"), std::string::npos) << out;
  owner->RequestStop();
  ASSERT_TRUE(WaitDone(*owner));
  EXPECT_EQ(owner->out.rfind("!! status 2\n", 0), 0u) << owner->out;
  owner->Release();
  EXPECT_EQ(harness.Run("return EvalCs('4')"), "=> 4\n");  // the lock is free again
  SetEvalCsWaitLimit(20000);
}

}  // namespace
