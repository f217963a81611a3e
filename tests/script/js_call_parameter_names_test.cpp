// A compiled call lists its parameters under their names in the callee's
// frame. Reads through the unit's own slots never look at those names, so
// the cases read parameters by name from elsewhere: from a function the
// callee calls (the language is dynamically scoped) and through a repeated
// or shadowing name.
#include <gtest/gtest.h>

#include <string>

#include "script/script_harness.h"

namespace {

struct Case {
  const char* name;
  const char* script;
  const char* expected;
};

TEST(JsCallParameterNamesTest, ParametersAreFoundByNameFromCalledFunctions) {
  const Case cases[] = {
      {"a called function reads each of the caller's parameters",
       "function show() { return a + ',' + b + ',' + c; }\n"
       "function f(a, b, c) { return show(); }\n"
       "print(f(1, 'two', 3) + '|' + f('x', 2, 'z'));",
       "1,two,3|x,2,z\n"},
      {"the nearest caller's parameter hides a global and an outer one",
       "var p = 'global';\n"
       "function read() { return p; }\n"
       "function inner(p) { return read(); }\n"
       "function outer(p) { return inner(p + 1) + '/' + read(); }\n"
       "print(outer(10) + '|' + read());",
       "11/10|global\n"},
      {"a repeated parameter name answers its first parameter by slot and by name",
       "function read() { return a; }\n"
       "function f(a, a) { return a + ':' + read(); }\n"
       "print(f(1, 2));",
       "1:1\n"},
      {"a called function stores into the caller's parameter by name",
       "function bump() { n = n + 100; }\n"
       "function f(n, m) { bump(); return n + m; }\n"
       "print(f(1, 2) + ',' + f(3, 4));",
       "103,107\n"},
      {"many parameters, some left out",
       "function show() { return q1 + q2 + q3 + q4 + q5 + q6 + q7 + q8 + (q9 === undefined); }\n"
       "function f(q1, q2, q3, q4, q5, q6, q7, q8, q9) { return show(); }\n"
       "print(f('a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'));",
       "abcdefghtrue\n"},
  };
  for (const Case& c : cases) {
    ScriptHarness harness;
    EXPECT_EQ(harness.Run(c.script), c.expected) << c.name;
  }
}

}  // namespace
