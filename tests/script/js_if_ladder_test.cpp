// A ladder of `if (c == 38) ... else if (c == 60) ... else ...` on one
// variable reads the variable once and picks its rung; values that are not
// integers, rungs of another shape and branches that leave the loop or the
// function must answer as the tree answers them.
#include <gtest/gtest.h>

#include <string>

#include "script/js_syntax_node.h"
#include "script/script_harness.h"

namespace {

// The expected text includes what the harness prints for an uncaught error, so a case may end in a
// failing script.
struct LadderCase {
  const char* name;
  const char* script;
  const char* expected;
};

// The script environments serve the whole suite, so they are set up once, before the first script
// runs.
class JsIfLadderTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }
};

TEST_F(JsIfLadderTest, PicksTheRungTheTreePicks) {
  // In the second case the integers 1, 2 and 0 find a rung and the ten other values give none,
  // '1', 2.0 and true among them, so a rung must not convert what it compares. In the fourth,
  // order decides: Pick(4, 4) stops at c == d with same, while Pick(4, 0) gets as far as c == 4.
  // In the loop case continue skips the dot, so 'a b&c!d' gives a. and b. with nothing for the
  // space, then &. and c. before the break.
  const LadderCase cases[] = {
      {"each rung, the else, == and === mixed, a negative literal",
       "function Pick(c) {\n"
       "  var r;\n"
       "  if (c == 38) r = 'amp'; else if (c === 60) r = 'lt'; else if (c == -1) r = 'neg';\n"
       "  else r = 'other';\n"
       "  return r;\n"
       "}\n"
       "print(Pick(38) + ',' + Pick(60) + ',' + Pick(-1) + ',' + Pick(7));",
       "amp,lt,neg,other\n"},
      {"integers beside values that are none: texts, reals, bools, undefined, null, objects",
       "function Pick(c) {\n"
       "  if (c == 1) return 'one'; else if (c === 2) return 'two'; else if (c == 0) return "
       "'zero';\n"
       "  return 'none';\n"
       "}\n"
       "var u;\n"
       "print(Pick(1) + Pick(2) + Pick(0) + ':' + Pick('1') + Pick('2') + Pick(2.0) + Pick(1.5) +\n"
       "      Pick(true) + Pick(false) + Pick(u) + Pick(null) + Pick({}) + Pick(''));",
       "onetwozero:nonenonenonenonenonenonenonenonenonenone\n"},
      {"no else, an empty branch, the variable changed by the branch taken",
       "function Pick(c) {\n"
       "  var seen = '';\n"
       "  if (c == 1) {} else if (c == 2) { c = 1; seen = 'two'; } else if (c == 3) seen = "
       "'three';\n"
       "  return seen + c;\n"
       "}\n"
       "print(Pick(1) + ',' + Pick(2) + ',' + Pick(3) + ',' + Pick(4));",
       "1,two1,three3,4\n"},
      {"rungs of another shape end the ladder",
       "function Pick(c, d) {\n"
       "  if (c == 1) return 'a'; else if (c == 2) return 'b'; else if (d == 3) return 'd';\n"
       "  else if (c > 5) return 'big'; else if (c == d) return 'same'; else if (c == 4) return "
       "'c';\n"
       "  return '-';\n"
       "}\n"
       "print(Pick(1, 3) + Pick(2, 3) + Pick(9, 3) + Pick(9, 0) + Pick(4, 4) + Pick(4, 0) +\n"
       "      Pick(0, 0));",
       "abdbigsamecsame\n"},
      {"break, continue and return from the rungs of a loop",
       "function Scan(s) {\n"
       "  var out = '';\n"
       "  var i, c;\n"
       "  for (i = 0; i < s.length; i++) {\n"
       "    c = s.charCodeAt(i);\n"
       "    if (c == 38) out += '&'; else if (c == 33) break; else if (c == 63) return out + '?';\n"
       "    else if (c == 32) continue; else out += s.charAt(i);\n"
       "    out += '.';\n"
       "  }\n"
       "  return out;\n"
       "}\n"
       "print(Scan('a b&c!d') + '|' + Scan('x?y') + '|' + Scan(''));",
       "a.b.&.c.|x.?|\n"},
      {"a name of no slot and a name read before its var",
       "var g = 2;\n"
       "function Pick() { if (g == 1) return 'one'; else if (g == 2) return 'two'; return 'none'; "
       "}\n"
       "function Early() {\n"
       "  if (k == 1) return 'one'; else if (k == 2) return 'two';\n"
       "  var k = 1;\n"
       "  return 'none';\n"
       "}\n"
       "print(Pick()); Early();",
       "two\n!! status 8\nk not defined\n(test.js,   line 4)\n(Early(),  test.js,   line 3)\n"
       "(test.js,   line 8)\n"},
  };
  for (const LadderCase& c : cases) {
    const std::string compiled = RunCompiledOrTree(c.script, true);
    // The fixed text is needed beside the comparison with the tree, because a mistake shared by
    // both roads would pass that comparison.
    EXPECT_EQ(compiled, c.expected) << c.name;
    EXPECT_EQ(compiled, RunCompiledOrTree(c.script, false)) << c.name;
  }
}

// Pick(3) matches neither rung and falls into the else, where reading a member of an integer
// fails. The ladder tests its rungs together, yet the error must still name the else's own line.
TEST_F(JsIfLadderTest, AnErrorInTheElseKeepsItsLine) {
  const char* script =
      "function Pick(c) {\n"
      "  if (c == 1) return 'one';\n"
      "  else if (c == 2) return 'two';\n"
      "  else return c.x.y;\n"
      "}\n"
      "print(Pick(1)); Pick(3);";
  const std::string compiled = RunCompiledOrTree(script, true);
  // rfind from position 0 is a prefix test: the first call's output must come before the error,
  // and the status number itself is left open.
  EXPECT_EQ(compiled.rfind("one\n!! status", 0), 0u) << compiled;
  EXPECT_NE(compiled.find("line 4"), std::string::npos) << compiled;
  // Comparing the whole text also covers the parts not spelled out above, such as the status and
  // the call trace.
  EXPECT_EQ(compiled, RunCompiledOrTree(script, false));
}

}  // namespace
