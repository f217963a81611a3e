// `name = a op b` and `name = s.charCodeAt(i)` as statements, and `var`
// declarations of them, store the integer that the peek reads; reals,
// texts, indexes outside the text, zero divisors, wrapping, records that
// held an object, values read on and names without a record must answer as
// the tree answers, errors included.
#include <gtest/gtest.h>

#include <string>

#include "script/js_syntax_node.h"
#include "script/script_harness.h"

namespace {

// The fixture keeps no state; it exists for the one-time setup below, since each script in the
// table brings its own functions and values.
class JsAssignArithmeticTest : public testing::Test {
 protected:
  // gtest runs this once before the first test of the class, so the script environments stand
  // before any case runs.
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }
};

// Each script runs twice, compiled and as a tree, and a fixed text pins the answer. Comparing the
// two runs alone would let a mistake they share pass.
TEST_F(JsAssignArithmeticTest, AnswersAsTheTree) {
  struct Case {
    const char* name;
    const char* script;
    // The whole output, with a newline after each print. For a script that fails it goes on with
    // the status, the message and the call lines.
    const char* expected;
  };
  // In the first script Find(list, 9) starts with lo 0 and hi 5, so mid is (5 - 1) / 2 = 2; 5 is
  // too small, lo becomes 3 and mid 3 + 2 / 2 = 4, where 9 lies. In the second, 7 / 2 gives 3 but
  // 1.5 / 2 gives 0.75, and 9223372036854775807 + 2 wraps to -9223372036854775807. The names that
  // first hold {k: 1} check that a number can replace an object in a record.
  const Case cases[] = {
      {"a binary search and nested operators",
       "function Div(a, b) { return (a - a % b) / b; }\n"
       "function Find(list, key) {\n"
       "  var lo = 0, hi = list.length - 1, mid;\n"
       "  while (lo <= hi) {\n"
       "    mid = lo + (hi - lo - (hi - lo) % 2) / 2;\n"
       "    if (list[mid] == key) return mid;\n"
       "    if (list[mid] < key) lo = mid + 1; else hi = mid - 1;\n"
       "  }\n"
       "  return -1;\n"
       "}\n"
       "var list = [1, 3, 5, 7, 9, 11];\n"
       "print(Find(list, 9) + ',' + Find(list, 4) + ',' + Div(17, 5));",
       "4,-1,3\n"},
      {"operands and results that are no integer",
       "function Mix(a, b) {\n"
       "  var q, r, s, t, u, o;\n"
       "  o = {k: 1};\n"
       "  q = a / b; s = a * b; t = a - b; u = a + b;\n"
       "  try { r = a % 0; } catch (e) { r = 'zero'; }\n"
       "  o = a + 1;\n"
       "  return q + '|' + r + '|' + s + '|' + t + '|' + u + '|' + o;\n"
       "}\n"
       "function Try(a, b) { try { return Mix(a, b); } catch (e) { return 'err'; } }\n"
       "print(Try(7, 2));\n"
       "print(Try(1.5, 2));\n"
       "print(Try('x', 'y'));\n"
       "print(Try(9223372036854775807, 2));",
       "3|zero|14|5|9|8\n0.75|zero|3|-0.5|3.5|2.5\nerr\n"
       "4611686018427387903|zero|-2|9223372036854775805|-9223372036854775807|"
       "-9223372036854775808\n"},
      {"a text's character codes, inside it and not",
       "function Codes(s, i) {\n"
       "  var c, o = {k: 1};\n"
       "  c = s.charCodeAt(i); o = s.charCodeAt(0);\n"
       "  return c + '|' + o;\n"
       "}\n"
       "function Try(s, i) { try { return Codes(s, i); } catch (e) { return 'err'; } }\n"
       "print(Try('abc', 1) + ' ' + Try('abc', 3) + ' ' + Try('abc', -1) + ' ' +\n"
       "      Try('abc', 1.5) + ' ' + Try('', 0) + ' ' + Try(42, 0) + ' ' + Try(['a'], 0));",
       "98|97 undefined|97 undefined|97 98|97 undefined|undefined err err\n"},
      {"declarations of the same values",
       "function Vars(a, b, s) {\n"
       "  var q = a / b, m = a % b + 1, c = s.charCodeAt(1), d = s.charCodeAt(5);\n"
       "  return q + '|' + m + '|' + c + '|' + d;\n"
       "}\n"
       "function Try(a, b, s) { try { return Vars(a, b, s); } catch (e) { return 'err'; } }\n"
       "print(Try(7, 2, 'abc') + ' ' + Try(1.5, 2, 'abc') + ' ' + Try(7, 0, 'abc') + ' ' +\n"
       "      Try('x', 1, 'abc') + ' ' + Try(7, 2, 5));",
       "3|2|98|undefined 0.75|2|98|undefined err err err\n"},
      {"a value read on, a name without a record and one assigned before its var",
       "function Chain(a) { var x, y; x = y = a + 1; return x + y; }\n"
       "function Global(a) { fresh = a * 3; return fresh; }\n"
       "function Late(a) { w = a - 1; var w; return w; }\n"
       "print(Chain(2) + ',' + Global(4));\n"
       "Late(3);",
       "6,12\n!! status 8\nVariable w already declared\n(test.js,   line 3)\n"
       "(Late(),  test.js,   line 3)\n(test.js,   line 5)\n"},
  };
  for (const Case& c : cases) {
    const std::string compiled = RunCompiledOrTree(c.script, true);
    EXPECT_EQ(compiled, c.expected) << c.name;
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the case name
    // tells which script differed.
    EXPECT_EQ(compiled, RunCompiledOrTree(c.script, false)) << c.name;
  }
}

}  // namespace
