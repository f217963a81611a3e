// A frame of the call stack keeps its variable list's block for the next
// call at its depth. Calls at one depth alternate here between lists of
// every length the block serves, lists that outgrow it, and calls without
// parameters whose first declaration starts the list.
#include <gtest/gtest.h>

#include <string>

#include "script/script_harness.h"

namespace {

struct ListBlockCase {
  const char* name;
  const char* script;
  const char* expected;
};

// big declares 20 variables: more than a short list holds.
constexpr const char* kFunctions =
    "function big(p) {\n"
    "  var a1 = p, a2 = 2, a3 = 3, a4 = 4, a5 = 5, a6 = 6, a7 = 7, a8 = 8, a9 = 9, a10 = 10;\n"
    "  var b1 = 'x' + p, b2, b3, b4, b5, b6, b7, b8, b9, b10 = a1 + a10;\n"
    "  return b1 + ':' + b10;\n"
    "}\n"
    "function small(a, b) { var c = a + b; return c; }\n"
    "function bare() { var d = 'd'; var e; return d + (e === undefined ? 'u' : e); }\n";

TEST(JsFrameListBlockTest, ListsOfEveryLengthAtOneDepth) {
  const ListBlockCase cases[] = {
      {"short, long, short and bare lists in turn",
       "print(small(1, 2) + ',' + big(1) + ',' + small(3, 4) + ',' + bare() + ',' + big(2) +\n"
       "      ',' + bare() + ',' + small(5, 6));",
       "3,x1:11,7,du,x2:12,du,11\n"},
      {"the same turns one call deeper, under a frame that outgrew its block",
       "function under(k) {\n"
       "  var z1 = 1, z2 = 2, z3 = 3, z4 = 4, z5 = 5, z6 = 6, z7 = 7, z8 = 8, z9 = 9;\n"
       "  var z10 = 10, z11 = 11, z12 = 12, z13 = 13, z14 = 14, z15 = 15, z16 = 16, z17 = k;\n"
       "  return bare() + small(z1, z17) + big(z17) + bare() + small(z16, z2);\n"
       "}\n"
       "print(under(1) + '|' + under(2) + '|' + small(7, 8));",
       "du2x1:11du18|du3x2:12du18|15\n"},
      {"recursion that declares more at each depth than a short list holds",
       "function deep(n) {\n"
       "  var s = 'v' + n;\n"
       "  var w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, w12, w13, w14, w15, w16;\n"
       "  return n == 0 ? s : s + deep(n - 1) + small(n, 0);\n"
       "}\n"
       "print(deep(3) + '|' + deep(1) + '|' + bare());",
       "v3v2v1v0123|v1v01|du\n"},
      // A caught name is the list's only record and goes when its catch
      // ends, leaving the list empty in whatever block its shrinking left.
      {"a catch that empties the list, then longer lists at the same depth",
       "function catches() { try { throw 'x'; } catch (e) { } return 'c'; }\n"
       "function then() { try { throw 'y'; } catch (e) { } var p = 1, q = 2, r = 3; return p + q + r; }\n"
       "function many(a, b, c, d, e, f, g, h) { var i = a + h; var j = i * 2; return i + j; }\n"
       "print(catches() + many(1, 2, 3, 4, 5, 6, 7, 8) + catches() + then() +\n"
       "      many(2, 2, 3, 4, 5, 6, 7, 9) + then() + small(1, 1));",
       "c27c63362\n"},
  };
  for (const ListBlockCase& c : cases) {
    ScriptHarness harness;
    EXPECT_EQ(harness.Run(std::string(kFunctions) + c.script), c.expected) << c.name;
  }
}

}  // namespace
