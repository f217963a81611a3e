// Sums and differences of two integers are tested ahead of the other
// operators in `t op= f(x)`, `return a op k`, `return f(a) op f(b)` and a
// call's argument `n op 1`: each operator, and sums past the integer's
// ends, must answer as the tree answers.
#include <gtest/gtest.h>

#include <string>

#include "script/script_harness.h"

namespace {

class JsIntegerSumRoadTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }
};

TEST_F(JsIntegerSumRoadTest, AnswersAsTheTree) {
  struct Case {
    const char* name;
    const char* script;
    const char* expected;  // null: only the tree's answer is compared
  };
  const Case cases[] = {
      {"every operator into a variable from a call",
       "function Id(x) { return x; }\n"
       "var a = 20; a += Id(6); var s = 20; s -= Id(6); var m = 20; m *= Id(6);\n"
       "var d = 20; d /= Id(5); var r = 20; r %= Id(6);\n"
       "print(a + '|' + s + '|' + m + '|' + d + '|' + r);",
       "26|14|120|4|2\n"},
      {"every operator of a peeked return and a computed return",
       "var k = 4;\n"
       "function Add(a) { return a + k; } function Sub(a) { return a - k; }\n"
       "function Mul(a) { return a * k; } function Mod(a) { return a % k; }\n"
       "function Id(x) { return x; }\n"
       "function Both(a, b) { return Id(a) + Id(b); }\n"
       "function Less(a, b) { return Id(a) - Id(b); }\n"
       "function Times(a, b) { return Id(a) * Id(b); }\n"
       "print(Add(9) + '|' + Sub(9) + '|' + Mul(9) + '|' + Mod(9) + '|' + Both(9, 4) + '|' +\n"
       "      Less(9, 4) + '|' + Times(9, 4));",
       "13|5|36|1|13|5|36\n"},
      {"arguments of each operator, recursion by n - 1",
       "function Fib(n) { if (n < 2) return n; return Fib(n - 1) + Fib(n - 2); }\n"
       "function Id(x) { return x; }\n"
       "var n = 7;\n"
       "print(Fib(n) + '|' + Id(n + 1) + '|' + Id(n - 1) + '|' + Id(n * 2) + '|' + Id(n % 4));",
       "13|8|6|14|3\n"},
      {"sums and differences past the integer's ends",
       "var big = 9223372036854775807; var low = -9223372036854775807 - 1;\n"
       "function Id(x) { return x; }\n"
       "function Up(a) { return a + big; }\n"
       "function Both(a, b) { return Id(a) + Id(b); }\n"
       "var t = big; t += Id(1);\n"
       "print(t + '|' + Up(1) + '|' + Both(big, 1) + '|' + Id(low - 1));",
       nullptr},
  };
  for (const Case& c : cases) {
    const std::string compiled = RunCompiledOrTree(c.script, true);
    if (c.expected != nullptr) {
      EXPECT_EQ(compiled, c.expected) << c.name;
    }
    EXPECT_EQ(compiled, RunCompiledOrTree(c.script, false)) << c.name;
  }
}

}  // namespace
