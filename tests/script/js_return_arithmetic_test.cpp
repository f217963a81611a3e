// `return` of nested arithmetic (`(a - a % b) / b`) answers integers read in
// place at once; an operand that is no integer, a zero divisor, a text or an
// operand that is no variable of the frame must give what the same
// expression gives outside a return, errors included. Each script prints
// the returned answers and then the kept ones, which must read the same.
#include <gtest/gtest.h>

#include <string>

#include "script/script_harness.h"

namespace {

struct ArithmeticCase {
  const char* name;
  const char* script;
  const char* expected;
};

// Prints each call's answer (or "error") for the returned and the kept form.
constexpr const char* kCompare =
    "function Try(f, a, b) { try { return '' + f(a, b); } catch (e) { return 'error'; } }\n"
    "function Both(a, b) { print(Try(Returned, a, b) + ' | ' + Try(Kept, a, b)); }\n";

TEST(JsReturnArithmeticTest, NestedArithmeticAnswersAsEvaluated) {
  const ArithmeticCase cases[] = {
      {"integers, a negative dividend, a zero divisor, a fraction, a text, a bool, null",
       "function Returned(a, b) { return (a - a % b) / b; }\n"
       "function Kept(a, b) { var r = (a - a % b) / b; return r; }\n"
       "Both(17, 5); Both(-17, 5); Both(10, 2); Both(7, 0); Both(7.5, 2); Both('9', 2);\n"
       "Both(true, 2); Both(null, 2);",
       "3 | 3\n-3 | -3\n5 | 5\nerror | error\n3.25 | 3.25\nerror | error\n"
       "error | error\nerror | error\n"},
      {"texts join",
       "function Returned(a, b) { return (a + b) + (a - a); }\n"
       "function Kept(a, b) { var r = (a + b) + (a - a); return r; }\n"
       "Both(1, 'x'); Both(2, 3); Both(2.5, 1);",
       "1x0 | 1x0\n5 | 5\n3.5 | 3.5\n"},
      {"members, globals and an unset variable",
       "var g = 4;\n"
       "function Returned(o, b) { var u; return (o.x + g) * (o.y - b) + (b > 9 ? u : 0); }\n"
       "function Kept(o, b) { var u; var r = (o.x + g) * (o.y - b) + (b > 9 ? u : 0); return r; }\n"
       "Both({x: 2, y: 3}, 1); Both({x: 'a', y: 3}, 1); Both({x: 2, y: 30}, 10);",
       "12 | 12\nerror | error\n120undefined | 120undefined\n"},
  };
  for (const ArithmeticCase& c : cases) {
    ScriptHarness harness;
    EXPECT_EQ(harness.Run(std::string(kCompare) + c.script), c.expected) << c.name;
  }
}

TEST(JsReturnArithmeticTest, AnErrorNamesTheFramesOfTheReturn) {
  ScriptHarness harness;
  EXPECT_EQ(harness.Run("function Div(a, b) { return (a - a % b) / b; }\n"
                        "Div('9', 2);"),
            "!! status 8\nOperand is not integer\n(test.js,   line 1)\n"
            "(Div(),  test.js,   line 1)\n(test.js,   line 2)\n");
}

}  // namespace
