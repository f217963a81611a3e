// `name = o.x` as a statement copies the member into the name's record
// where it lies; the record may hold the only reference to the object whose
// member it reads, and texts, missing members, holders that are no object,
// names without a record and assignments whose value is read must answer
// as the tree answers, errors included.
#include <gtest/gtest.h>

#include <string>

#include "script/js_syntax_node.h"
#include "script/script_harness.h"

namespace {

class JsAssignMemberTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }
};

TEST_F(JsAssignMemberTest, AnswersAsTheTree) {
  struct Case {
    const char* name;
    const char* script;
    const char* expected;
  };
  const Case cases[] = {
      {"a walk down objects that only the walking name holds",
       "function Make(n) {\n"
       "  var head = null;\n"
       "  for (var i = 1; i <= n; i++) head = {value: i, next: head};\n"
       "  return head;\n"
       "}\n"
       "function Walk() {\n"
       "  var node = Make(5);\n"
       "  var total = 0;\n"
       "  while (node != null) { total = total * 10 + node.value; node = node.next; }\n"
       "  return total;\n"
       "}\n"
       "print(Walk());",
       "54321\n"},
      {"members of every kind",
       "function Read(o) {\n"
       "  var a, b, c, d, e, f;\n"
       "  a = o.i; b = o.r; c = o.t; d = o.b; e = o.o; f = o.n;\n"
       "  return a + '|' + b + '|' + c + '|' + d + '|' + e.k + '|' + f;\n"
       "}\n"
       "var p = {y: 2.5};\n"
       "var q; q = p.y;\n"
       "print(Read({i: 3, r: 1.5, t: 'text', b: true, o: {k: 'in'}, n: null}) + ' ' + q);",
       "3|1.5|text|true|in| 2.5\n"},
      {"a value read on, and a name without a record",
       "function Chain(o) { var a, b; a = b = o.x; return a + b; }\n"
       "function Global(o) { fresh = o.x; return fresh; }\n"
       "print(Chain({x: 2}) + ',' + Global({x: 'g'}));",
       "4,g\n"},
      {"a holder that is no object and a missing member",
       "function Test(o) {\n"
       "  var v = 'kept';\n"
       "  try { v = o.x; return 'ok:' + v; } catch (e) { return 'err:' + v; }\n"
       "}\n"
       "print(Test(null) + ' ' + Test(7) + ' ' + Test('ab') + ' ' + Test({y: 1}) + ' ' +\n"
       "      Test([1]) + ' ' + Test({x: 1, x: 'two'}));",
       "err:kept err:kept err:kept err:kept err:kept ok:1\n"},
      {"a name assigned before its var",
       "function Late(o) { w = o.i; var w; return w; }\n"
       "print(Late({i: 4}));",
       "!! status 8\nVariable w already declared\n(test.js,   line 1)\n"
       "(Late(),  test.js,   line 1)\n(test.js,   line 2)\n"},
  };
  for (const Case& c : cases) {
    const std::string compiled = RunCompiledOrTree(c.script, true);
    EXPECT_EQ(compiled, c.expected) << c.name;
    EXPECT_EQ(compiled, RunCompiledOrTree(c.script, false)) << c.name;
  }
}

}  // namespace
