// `if (list[mid].id < key)` picks its branch from the element's integer
// member and the key where they lie; every other key (a text, a real,
// undefined, a name read before its var) and every other element must
// answer as the tree answers, errors included.
#include <gtest/gtest.h>

#include <string>

#include "script/js_syntax_node.h"
#include "script/script_harness.h"

namespace {

// The environments are set up once for the whole suite, before the first script runs, and a status
// other than 0 counts as a failure.
class JsElementMemberConditionTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }
};

TEST_F(JsElementMemberConditionTest, AnswersAsTheTree) {
  struct Case {
    const char* name;
    const char* script;
    const char* expected;
  };
  // Key 4 in the first script gives "<.-=<.<.-.", two marks per element. The text 'x' counts as
  // less than 4, and {id: 9, id: 1} answers with its first member, since 9 < 4 fails where 1 < 4
  // would hold. The second script turns an element without a usable id into 'err', then lets one
  // error escape so that its status, message and call positions are compared too.
  const Case cases[] = {
      {"keys of every kind against integer, real, text and repeated members",
       "function Test(list, key) {\n"
       "  var out = '';\n"
       "  var i;\n"
       "  for (i = 0; i < list.length; i++) {\n"
       "    if (list[i].id < key) out += '<'; else out += '-';\n"
       "    if (list[i].id == 5) out += '='; else out += '.';\n"
       "  }\n"
       "  return out;\n"
       "}\n"
       "var list = [{id: 3}, {id: 5}, {id: 2.5}, {id: 'x'}, {id: 9, id: 1}];\n"
       "var u;\n"
       "print(Test(list, 4) + '|' + Test(list, 4.5) + '|' + Test(list, 'y') + '|' + Test(list, "
       "u));",
       "<.-=<.<.-.|<.-=<.<.-.|-.-=-.<.-.|-.-=-.-.-.\n"},
      {"elements that are no plain object or lack the member, indexes outside, a text, a key read "
       "before its var",
       "function Test(list, i) {\n"
       "  try {\n"
       "    if (list[i].id > 0) return 'pos';\n"
       "    return 'not';\n"
       "  } catch (e) { return 'err'; }\n"
       "}\n"
       "function Early(list) {\n"
       "  var i = 0;\n"
       "  if (list[i].id == key) return 'same';\n"
       "  var key = 1;\n"
       "  return 'other';\n"
       "}\n"
       "var list = [{id: 1}, 7, null, [1], {id: -1}, {name: 1}];\n"
       "print(Test(list, 0) + Test(list, 1) + Test(list, 2) + Test(list, 3) + Test(list, 4) +\n"
       "      Test(list, 5) + Test(list, 6) + Test(list, -1) + Test('ab', 0));\n"
       "Early(list);",
       "poserrerrerrnoterrerrerrerr\n!! status 8\nkey not defined\n(test.js,   line 9)\n"
       "(Early(),  test.js,   line 7)\n(test.js,   line 16)\n"},
  };
  for (const Case& c : cases) {
    const std::string compiled = RunCompiledOrTree(c.script, true);
    // A null expected text would leave just the comparison of the two runs.
    if (c.expected != nullptr) {
      EXPECT_EQ(compiled, c.expected) << c.name;
    }
    // Agreement alone would also pass if both runs were wrong in the same way, so the fixed text
    // is checked first.
    EXPECT_EQ(compiled, RunCompiledOrTree(c.script, false)) << c.name;
  }
}

}  // namespace
