// `if (key < node.key)` and `if (node.key == 3)` pick their branch from the
// member's integer and the other side's where they lie; members of other
// kinds, missing ones, holders that are no object and keys read
// before their var must answer as the tree answers, errors included.
#include <gtest/gtest.h>

#include <string>

#include "script/js_syntax_node.h"
#include "script/script_harness.h"

namespace {

class JsMemberConditionTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }
};

// Each script runs compiled and through the tree. The fixed text guards against a mistake that
// both share, the second comparison against any difference between them.
TEST_F(JsMemberConditionTest, AnswersAsTheTree) {
  struct Case {
    const char* name;
    const char* script;
    const char* expected;
  };
  // In the first case Find(root, 4) goes right from key 2 to key 3 and then to null, which gives
  // -2 after two steps. In the second, each call adds three marks: x 2 with k 1 gives <=>, and x 2
  // with k 2.5 gives -=_ because the real must not be cut to 2. The repeated x counts as its first
  // value, 2, so k 3 also gives -=_; taking the 5 would begin with <. In the third, a missing
  // member throws just as a null holder does, so all five calls give err.
  const Case cases[] = {
      {"a search down linked objects, the key on either side",
       "function Find(node, key) {\n"
       "  var steps = 0;\n"
       "  while (node != null) {\n"
       "    steps++;\n"
       "    if (key == node.key) return steps;\n"
       "    if (node.key > key) node = node.left; else node = node.right;\n"
       "  }\n"
       "  return -steps;\n"
       "}\n"
       "var leaf1 = {key: 1, left: null, right: null};\n"
       "var leaf3 = {key: 3, left: null, right: null};\n"
       "var root = {key: 2, left: leaf1, right: leaf3};\n"
       "print(Find(root, 1) + ',' + Find(root, 2) + ',' + Find(root, 3) + ',' + Find(root, 4));",
       "2,1,2,-2\n"},
      {"members that are reals, texts, bools, objects or missing, and literal keys",
       "function Test(o, k) {\n"
       "  var out = '';\n"
       "  if (k < o.x) out += '<'; else out += '-';\n"
       "  if (o.x == 2) out += '='; else out += '.';\n"
       "  if (o.x >= k) out += '>'; else out += '_';\n"
       "  return out;\n"
       "}\n"
       "var u;\n"
       "print(Test({x: 2}, 1) + Test({x: 2}, 2) + Test({x: 2.5}, 2) + Test({x: '2'}, 1) +\n"
       "      Test({x: true}, 0) + Test({x: {}}, 1) + Test({x: 2}, 2.5) + Test({x: 2}, 'a') +\n"
       "      Test({x: 2}, u) + Test({x: 2, x: 5}, 3));",
       "<=>-=><.>-._<.>-._-=_<=><=>-=_\n"},
      {"a holder that is no object, a missing member, a key read before its var",
       "function Test(o, k) {\n"
       "  try { if (k < o.x) return 'lt'; return 'ge'; } catch (e) { return 'err'; }\n"
       "}\n"
       "function Early(o) {\n"
       "  if (o.x == key) return 'same';\n"
       "  var key = 1;\n"
       "  return 'other';\n"
       "}\n"
       "print(Test(null, 1) + Test(7, 1) + Test('ab', 1) + Test({y: 1}, 1) + Test([1], 1));\n"
       "Early({x: 1});",
       "errerrerrerrerr\n!! status 8\nkey not defined\n(test.js,   line 5)\n"
       "(Early(),  test.js,   line 4)\n(test.js,   line 10)\n"},
  };
  for (const Case& c : cases) {
    // The compiled output is kept so that both checks below judge the same run.
    const std::string compiled = RunCompiledOrTree(c.script, true);
    EXPECT_EQ(compiled, c.expected) << c.name;
    EXPECT_EQ(compiled, RunCompiledOrTree(c.script, false)) << c.name;
  }
}

}  // namespace
