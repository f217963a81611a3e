// `while (i < mid && j < hi)` and `while (kind == '+' || kind == '-')` ask
// the listed chain's loop for their truth on every pass; bodies that
// break, continue or return, right sides that run calls or fail, and
// operands that give no bool must answer as the tree answers.
#include <gtest/gtest.h>

#include <string>

#include "script/js_syntax_node.h"
#include "script/script_harness.h"

namespace {

class JsWhileChainTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }
};

TEST_F(JsWhileChainTest, AnswersAsTheTree) {
  const char* script =
      "var calls = '';\n"
      "function T(v) { calls += v; return v; }\n"
      "function Merge(a, b) {\n"
      "  var i = 0, j = 0, out = '';\n"
      "  while (i < a.length && j < b.length) {\n"
      "    if (a[i] < b[j]) { out += a[i]; i++; } else { out += b[j]; j++; }\n"
      "  }\n"
      "  return out + '/' + i + j;\n"
      "}\n"
      "function Signs(text) {\n"
      "  var k = 0, n = 0, kind = text.charAt(0);\n"
      "  while (kind == '+' || kind == '-' || T(kind) == '!') {\n"
      "    k++;\n"
      "    if (kind == '-') { kind = text.charAt(k); continue; }\n"
      "    if (k > 5) return 'long';\n"
      "    n++;\n"
      "    if (text.charAt(k) == '.') break;\n"
      "    kind = text.charAt(k);\n"
      "  }\n"
      "  return n + ':' + k;\n"
      "}\n"
      "function Odd(v) { var k = 0; while (k < 3 && '1') { k++; } while (k < 9 && v.x) k++; return "
      "k; }\n"
      "print(Merge([1, 4, 6], [2, 3, 9]) + '|' + Signs('+-+!x') + '|' + Signs('+.') + '|' +\n"
      "      Signs('++++++++') + '|' + calls + '|' + Odd({x: 0}));\n"
      "Odd(null);";
  const std::string compiled = RunCompiledOrTree(script, true);
  EXPECT_EQ(compiled, RunCompiledOrTree(script, false));
  EXPECT_EQ(compiled,
            "12346/32|3:4|1:1|long|!x|3\n!! status 8\nObject required before '.x'\n"
            "(test.js,   line 22)\n(Odd(),  test.js,   line 22)\n(test.js,   line 25)\n");
}

}  // namespace
