// A chain of "+" with a text literal among its operands joins its pieces
// into one growing text; integers before the first text, pieces that are
// neither texts nor integers, calls that change what a later piece reads
// and chains longer than one join's steps must answer as the tree does.
#include <gtest/gtest.h>

#include <string>

#include "script/js_syntax_node.h"
#include "script/script_harness.h"

namespace {

// One script and the exact text its print calls must produce, including the line feed that ends
// each print.
struct AppendsCase {
  const char* name;
  const char* script;
  const char* expected;
};

class JsTextAppendsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }
};

TEST_F(JsTextAppendsTest, JoinsAsTheTreeJoins) {
  // The expected texts follow from reading left to right. Money(1205) gives (1205 - 5) / 100 = 12,
  // then '.', then '0' because 5 < 10, then 5: 12.05. In the second row a + b is still a sum, 1 +
  // 2 = 3, until 'x' makes the later pieces appends: 3x12. Null, objects and arrays add nothing,
  // while undefined adds its name. Grow() runs after the first s was read, so t begins with the
  // old ab and picks up abcd later. 9007199254740993 is 2^53 + 1, which a double would round.
  const AppendsCase cases[] = {
      {"a markup line from calls, integers and texts, grown past several buffers",
       "function Money(c) { return (c - c % 100) / 100 + '.' + (c % 100 < 10 ? '0' : '') + c % 100; }\n"
       "var name = 'Bolts & Nuts';\n"
       "var line = '  <line no=\"' + (1 + 2) + '\"><item>' + name + '</item><qty>' + 12 +\n"
       "  '</qty><price>' + Money(1205) + '</price><discount>' + Money(7) + '</discount>';\n"
       "print(line + '|' + line.length + '|' + name);",
       "  <line no=\"3\"><item>Bolts & Nuts</item><qty>12</qty><price>12.05</price>"
       "<discount>0.07</discount>|98|Bolts & Nuts\n"},
      {"numbers added before the first text, reals, empty texts",
       "var a = 1, b = 2, r = 1.5;\n"
       "print(a + b + 'x' + a + b);\n"
       "print(r + a + '' + r + '' + '' + -7);\n"
       "print('' + '' + a + b);",
       "3x12\n2.51.5-7\n12\n"},
      {"values that are neither texts nor integers, then more pieces",
       "var u, log = '';\n"
       "var o = {k: 1};\n"
       "function F(v) { log += v; return v; }\n"
       "print('a' + 1.25 + true + u + null + o + F(1) + [2, 3] + F('b') + 4);\n"
       "print(log);",
       "a1.25trueundefined1b4\n1b\n"},
      {"a call changes a text read later in the chain; the first operand is left alone",
       "var s = 'ab';\n"
       "function Grow() { s = s + 'cd'; return '-'; }\n"
       "var t = s + '=' + Grow() + s + 1;\n"
       "print(t + ',' + s);",
       "ab=-abcd1,abcd\n"},
      {"more pieces than one join takes",
       "var i = 7, x = '';\n"
       "x = 'a' + i + 'b' + i + 'c' + i + 'd' + i + 'e' + i + 'f' + i + 'g' + i + 'h' + i +\n"
       "  'i' + i + 'j' + i + 'k' + i;\n"
       "print(x);",
       "a7b7c7d7e7f7g7h7i7j7k7\n"},
      {"texts that read as numbers, negative and large integers",
       "var n = '5', m = -12, big = 9007199254740993;\n"
       "print(n + 3 + 'a' + m + big + '' + (0 - 9223372036854775807 - 1));\n"
       "print('x' + n + 3 + 2.0 + 1e21 + (1 / 3));",
       "53a-129007199254740993-9223372036854775808\nx53210000000000000000000000\n"},
      {"an error in a piece stops the chain",
       "var log = '';\n"
       "function F(v) { log += v; return v; }\n"
       "try { var y = 'a' + F(1) + missing + F(2); } catch (e) { log += '!'; }\n"
       "print(log);",
       "1!\n"},
  };
  for (const AppendsCase& c : cases) {
    // An ASSERT or EXPECT failure below is reported with the row's name, since both runs share one
    // pair of lines.
    SCOPED_TRACE(c.name);
    // The flag picks the way of running: false walks the tree, true runs the compiled form. Both
    // are held against the same literal, so a mistake common to the two still fails.
    EXPECT_EQ(RunCompiledOrTree(c.script, false), c.expected);
    EXPECT_EQ(RunCompiledOrTree(c.script, true), c.expected);
  }
}

}  // namespace
