// `return f(x)` hands the called function's answer straight to the caller.
// The cases check what that answer holds once the callee's frame is gone
// (an object still shared, a text still whole, undefined from a function
// without a return), that an error in the call or its arguments leaves
// through the return, and the calls that are not held (many arguments, a
// native, a name without a function).
#include <gtest/gtest.h>

#include <string>

#include "script/script_harness.h"

namespace {

struct Case {
  const char* name;
  const char* script;
  const char* expected;
};

TEST(JsReturnCallTest, ReturnedCallsAnswerWhatTheCalleeReturns) {
  const Case cases[] = {
      {"a function passed as an argument reads a name of the frame that declared it",
       "function Apply(f, x) { return f(x); }\n"
       "function Main() {\n"
       "  var k = 3;\n"
       "  function Add(a) { return a + k; }\n"
       "  var t = 0;\n"
       "  for (var i = 0; i < 5; i++) t += Apply(Add, i);\n"
       "  return t;\n"
       "}\n"
       "print(Main());",
       "25\n"},
      {"an object outlives the frames it passed through and stays one object",
       "var kept = { n: 1 };\n"
       "function make() { return kept; }\n"
       "function pass() { return make(); }\n"
       "var o = pass(); o.n = 2;\n"
       "print(kept.n + ',' + (pass() === kept));",
       "2,true\n"},
      {"a text built in the callee stays whole",
       "function make(s) { var t = s + '-' + s; return t; }\n"
       "function pass(s) { return make(s); }\n"
       "print(pass('ab') + pass('c'));",
       "ab-abc-c\n"},
      {"a callee without a return answers undefined",
       "function none() { var x = 1; }\n"
       "function pass() { return none(); }\n"
       "print(pass() === undefined);",
       "true\n"},
      {"deep recursion through returned calls",
       "function down(n) { if (n == 0) return 'done'; return down(n - 1); }\n"
       "print(down(500));",
       "done\n"},
      {"a throw in the returned call reaches the caller's catch with each frame named",
       "function fail() { throw 'boom'; }\n"
       "function pass() { return fail(); }\n"
       "function outer() { try { return pass(); } catch (e) { return 'caught ' + e; } }\n"
       "print(outer());",
       "caught boom\r\n(test.js,   line 1)\r\n(fail(),  test.js,   line 1)\r\n"
       "(test.js,   line 2)\r\n(pass(),  test.js,   line 2)\r\n(test.js,   line 3)\n"},
      {"a throw in an argument leaves before the call",
       "var called = 0;\n"
       "function count(x) { called++; return x; }\n"
       "function fail() { throw 'arg'; }\n"
       "function pass() { return count(fail()); }\n"
       "try { pass(); } catch (e) { print('caught,' + called); }",
       "caught,0\n"},
      {"many arguments, a native and a missing function",
       "function sum(a, b, c, d, e, f, g, h, i, j) { return a + b + c + d + e + f + g + h + i + j; }\n"
       "function many() { return sum(1, 2, 3, 4, 5, 6, 7, 8, 9, 10); }\n"
       "function native() { return print('n'); }\n"
       "function missing() { return nothing(); }\n"
       "var r = '';\n"
       "try { missing(); } catch (e) { r = 'missing'; }\n"
       "print(many() + ',' + (native() === undefined) + ',' + r);",
       "n\n55,true,missing\n"},
      {"the script's own return of a call is the script's answer",
       "function f() { return 7; }\n"
       "return f();",
       "=> 7\n"},
  };
  for (const Case& c : cases) {
    ScriptHarness harness;
    EXPECT_EQ(harness.Run(c.script), c.expected) << c.name;
  }
}

}  // namespace
