// A condition `kind == '+'` or `kind != 'end'` with a text literal on the
// right compares a text read in place byte for byte; left sides of other
// kinds (numbers, undefined, null, objects, calls) and the strict
// comparisons must answer as the tree answers, in ifs, loops and chains.
#include <gtest/gtest.h>

#include <string>

#include "script/js_syntax_node.h"
#include "script/script_harness.h"

namespace {

class JsTextConditionTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }
};

TEST_F(JsTextConditionTest, AnswersAsTheTree) {
  const char* script =
      "function Kind(k) {\n"
      "  var out = '';\n"
      "  if (k == '+') out += 'p'; else if (k != '-') out += 'o'; else out += 'm';\n"
      "  if (k === '+') out += 'P'; else out += '_';\n"
      "  var t = {kind: k};\n"
      "  if (t.kind == '') out += 'e'; else out += '.';\n"
      "  while (k == '+' || k == '-' || k == '') { out += 'w'; k = 'x'; }\n"
      "  if (k == '1') out += '1';\n"
      "  return out;\n"
      "}\n"
      "function Same() { return '+'; }\n"
      "var u;\n"
      "var out = Kind('+') + '|' + Kind('-') + '|' + Kind('') + '|' + Kind('++') + '|' +\n"
      "          Kind(1) + '|' + Kind(u) + '|' + Kind(null) + '|' + Kind({}) + '|' + Kind(2.5);\n"
      "if (Same() == '+') out += '|call';\n"
      "print(out);";
  const std::string compiled = RunCompiledOrTree(script, true);
  EXPECT_EQ(compiled, RunCompiledOrTree(script, false));
  EXPECT_EQ(compiled, "pP.w|m_.w|o_ew|o_.|o_.|o_.|o_.|o_.|o_.|call\n");
}

}  // namespace
