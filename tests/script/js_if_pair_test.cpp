// `if (a && b)` and `if (a || b)` of two operands answer operand by
// operand: the right side runs only when the left does not decide, and
// right sides that give no bool (texts, objects, calls, missing names)
// must answer as the tree answers, errors included.
#include <gtest/gtest.h>

#include <string>

#include "script/js_syntax_node.h"
#include "script/script_harness.h"

namespace {

class JsIfPairTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }
};

TEST_F(JsIfPairTest, AnswersAsTheTree) {
  const char* script =
      "var calls = '';\n"
      "function T(tag, v) { calls += tag; return v; }\n"
      "function Test(c) {\n"
      "  var out = '';\n"
      "  if (c < 48 || c > 57) out += 'x'; else out += 'd';\n"
      "  if (c >= 48 && T('a', c) <= 57) out += 'D';\n"
      "  if (c == 50 || T('o', c) == 0) out += 'z';\n"
      "  if (c > 0 && '1') out += 't';\n"
      "  if (c > 0 && {}) out += 'o';\n"
      "  return out;\n"
      "}\n"
      "function Missing(c) { if (c > 0 && nothing.x == 1) return 'yes'; return 'no'; }\n"
      "print(Test(47) + '|' + Test(50) + '|' + Test(58) + '|' + Test(0) + '|' + Test('5') + '|' +\n"
      "      calls + '|' + Missing(0));\n"
      "Missing(1);";
  const std::string compiled = RunCompiledOrTree(script, true);
  EXPECT_EQ(compiled, RunCompiledOrTree(script, false));
  EXPECT_EQ(compiled,
            "xt|dDzt|xt|xz|x|oaaooo|no\n!! status 8\nnothing not defined\n(test.js,   line 12)\n"
            "(Missing(),  test.js,   line 12)\n(test.js,   line 15)\n");
}

}  // namespace
