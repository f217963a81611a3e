// `return` of a literal copies it into the completion: every kind of
// literal, a literal returned after the frame's completion held a text or
// an object, and a return at the top of a run must answer as the tree
// answers.
#include <gtest/gtest.h>

#include <string>

#include "script/js_syntax_node.h"
#include "script/script_harness.h"

namespace {

class JsReturnLiteralTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }
};

TEST_F(JsReturnLiteralTest, AnswersAsTheTree) {
  struct Case {
    const char* name;
    const char* script;
    const char* expected;
  };
  const Case cases[] = {
      {"literals of every kind, after texts and objects were returned",
       "function Pick(k) {\n"
       "  if (k == 0) return 7;\n"
       "  if (k == 1) return 'text';\n"
       "  if (k == 2) return null;\n"
       "  if (k == 3) return true;\n"
       "  if (k == 4) return 2.5;\n"
       "  if (k == 5) return {a: 1};\n"
       "  return -3;\n"
       "}\n"
       "function Both(k) { var o = Pick(5); var t = Pick(1); return Pick(k); }\n"
       "var out = '';\n"
       "for (var k = 0; k < 7; k++) out += Both(k) + '|';\n"
       "var s = Pick(1);\n"
       "s += '!';\n"
       "print(out + Pick(5).a + '|' + s + '|' + Pick(1));",
       "7|text||true|2.5||-3|1|text!|text\n"},
      {"at the top of a run", "var x = 1;\nreturn 5;", "=> 5\n"},
  };
  for (const Case& c : cases) {
    const std::string compiled = RunCompiledOrTree(c.script, true);
    EXPECT_EQ(compiled, c.expected) << c.name;
    EXPECT_EQ(compiled, RunCompiledOrTree(c.script, false)) << c.name;
  }
}

}  // namespace
