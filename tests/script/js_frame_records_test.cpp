// A call's declared variables take the records its frame keeps inline,
// which the next call on the frame stack reuses. A record freed in the
// middle of the list (a caught error's name) or given a text by the call
// before must not leak a value into a later declaration.
#include <gtest/gtest.h>

#include <string>

#include "script/script_harness.h"

namespace {

struct Case {
  const char* name;
  const char* script;
  const char* expected;
};

constexpr const char* kShowUndefined = "function U(v) { return v === undefined ? 'u' : v; }\n";

TEST(JsFrameRecordsTest, DeclaredVariablesStartEmptyAndStayApart) {
  const Case cases[] = {
      {"a caught name freed mid-list, then more declarations",
       "function f(a, b) {\n"
       "  try { throw 'x'; } catch (e) { var inCatch = 'k' + a; }\n"
       "  var c = 'c' + a; var d; var g = b * 2;\n"
       "  return inCatch + ',' + c + ',' + U(d) + ',' + g;\n"
       "}\n"
       "print(f(1, 2) + '|' + f(3, 4) + '|' + f(5, 6));",
       "k1,c1,u,4|k3,c3,u,8|k5,c5,u,12\n"},
      {"texts left by the previous call are not seen",
       "function f(first) {\n"
       "  var s; var t;\n"
       "  var seen = U(s) + ':' + U(t);\n"
       "  if (first) { s = 'left'; t = s + ' behind'; }\n"
       "  return seen;\n"
       "}\n"
       "print(f(true) + '|' + f(false) + '|' + f(true) + '|' + f(false));",
       "u:u|u:u|u:u|u:u\n"},
      {"more declarations than a frame keeps inline",
       "function f(p) {\n"
       "  var v1 = p + 1, v2 = 'b', v3, v4 = p * 4, v5 = 'e', v6, v7 = 7, v8 = 8;\n"
       "  var v9 = 9, v10 = 'j', v11, v12 = 12, v13 = 'm', v14 = 14, v15;\n"
       "  return v1 + ',' + v2 + ',' + U(v3) + ',' + v4 + ',' + v5 + ',' + U(v6) + ',' + v7 +\n"
       "      ',' + v8 + ',' + v9 + ',' + v10 + ',' + U(v11) + ',' + v12 + ',' + v13 + ',' +\n"
       "      v14 + ',' + U(v15);\n"
       "}\n"
       "print(f(1) + '|' + f(2));",
       "2,b,u,4,e,u,7,8,9,j,u,12,m,14,u|3,b,u,8,e,u,7,8,9,j,u,12,m,14,u\n"},
      {"declarations of a nested call while the caller's list is open",
       "function inner(k) { var r = k + 'i'; var u; return r + U(u); }\n"
       "function outer(k) {\n"
       "  var a = inner(k); var b = 'o' + k; var c = inner(b);\n"
       "  return a + ',' + b + ',' + c;\n"
       "}\n"
       "print(outer(1) + '|' + outer(2));",
       "1iu,o1,o1iu|2iu,o2,o2iu\n"},
  };
  for (const Case& c : cases) {
    ScriptHarness harness;
    EXPECT_EQ(harness.Run(std::string(kShowUndefined) + c.script), c.expected) << c.name;
  }
}

}  // namespace
