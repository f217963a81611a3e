// `o.x` of a name the function declares copies a plain object's member by
// its words; texts, members of objects grown past their own room, a member
// named length, missing members and holders that are no plain object must
// answer as the tree answers, errors included.
#include <gtest/gtest.h>

#include <string>

#include "script/js_syntax_node.h"
#include "script/script_harness.h"

namespace {

class JsMemberReadTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }
};

TEST_F(JsMemberReadTest, AnswersAsTheTree) {
  struct Case {
    const char* name;
    const char* script;
    const char* expected;
  };
  const Case cases[] = {
      {"members of every kind passed on, summed and counted",
       "function Show(v) { return '' + v; }\n"
       "function Count(node) {\n"
       "  if (node == null) return 0;\n"
       "  return 1 + Count(node.left) + Count(node.right);\n"
       "}\n"
       "function Read(o) {\n"
       "  return Show(o.i) + '|' + Show(o.r) + '|' + Show(o.t) + '|' + Show(o.b) + '|' +\n"
       "         Show(o.o.k) + '|' + (o.i + o.r) + '|' + o.length + '|' + Count(o.tree);\n"
       "}\n"
       "var leaf = {left: null, right: null};\n"
       "var tree = {left: leaf, right: {left: null, right: leaf}};\n"
       "print(Read({i: 3, r: 1.5, t: 'text', b: true, o: {k: 'in'}, length: 9, tree: tree}));",
       "3|1.5|text|true|in|4.5|9|4\n"},
      {"an object grown past its room, arrays and texts",
       "function Grow() {\n"
       "  var o = {a: 1};\n"
       "  for (var i = 0; i < 40; i++) o['m' + i] = i;\n"
       "  o.last = 'end';\n"
       "  return o;\n"
       "}\n"
       "function Read(o, list, text) { return o.a + o.m39 + o.last + list.length + text.length; }\n"
       "print(Read(Grow(), [1, 2, 3], 'abcd'));",
       "40end34\n"},
      {"holders that are no object and missing members",
       "function Test(o) { try { return 'ok:' + o.x; } catch (e) { return 'err'; } }\n"
       "print(Test(null) + ' ' + Test(7) + ' ' + Test('ab') + ' ' + Test({y: 1}) + ' ' +\n"
       "      Test([1]) + ' ' + Test({x: 1, x: 'two'}));",
       "err err err err err ok:1\n"},
  };
  for (const Case& c : cases) {
    const std::string compiled = RunCompiledOrTree(c.script, true);
    EXPECT_EQ(compiled, c.expected) << c.name;
    EXPECT_EQ(compiled, RunCompiledOrTree(c.script, false)) << c.name;
  }
}

}  // namespace
