// A name that a function reads in place (an operand of `return a + k` or
// of a comparison) without declaring it is
// found through its callers' frames at the moment it is read, as any other
// read of it would find it. Each case holds the compiled roads' answer to
// the syntax tree's.
#include <gtest/gtest.h>

#include <string>

#include "script/script_harness.h"

namespace {

struct PeekedNameCase {
  const char* name;
  const char* script;
  const char* expected;
};

const PeekedNameCase kCases[] = {
    {"through an intermediate caller that has the name on some calls only",
     "function apply(f, x) { return f(x); }\n"
     "function shadow(f, k) { return f(1); }\n"
     "function main() {\n"
     "  var k = 3;\n"
     "  function add(a) { return a + k; }\n"
     "  var out = '';\n"
     "  for (var i = 0; i < 3; i++) out += apply(add, i) + ':' + shadow(add, 10 * i) + ' ';\n"
     "  return out;\n"
     "}\n"
     "print(main());",
     "3:1 4:11 5:21 \n"},
    // Until its `var` runs, the reader's own frame has no such local.
    {"a local of the reader declared after the read",
     "function read(a) { var r = a + k; var k = 1; return r + ',' + (a + k); }\n"
     "function caller() { var k = 100; return read(2); }\n"
     "print(caller());",
     "102,3\n"},
    {"recursion, each depth's reader finding its nearest caller",
     "function read(x) { return x + level; }\n"
     "function down(n) { var level = n * 10; if (n == 0) return ''; "
     "return read(n) + ' ' + down(n - 1); }\n"
     "print(down(3));",
     "33 22 11 \n"},
    {"a global declared after the first reads",
     "function read(a) { return a < late; }\n"
     "function holder() { var late = 5; return read(1); }\n"
     "var first = holder();\n"
     "var late = 0;\n"
     "print(first + ',' + read(1) + ',' + holder());",
     "true,false,true\n"},
    {"a variable declared in the caller's catch",
     "function read(a) { return a + caught; }\n"
     "function caller() { try { missing(); } catch (e) { var caught = 7; return read(1); } }\n"
     "print(caller());",
     "8\n"},
    {"a name found nowhere",
     "function read(a) { return a + missing; }\n"
     "function caller() { try { return read(1); } catch (e) { return 'error'; } }\n"
     "print(caller());",
     "error\n"},
};

TEST(JsPeekedFreeNameTest, FindsTheNearestCallersNameCompiledAsTree) {
  for (const PeekedNameCase& c : kCases) {
    EXPECT_EQ(RunCompiledOrTree(c.script, true), c.expected) << c.name;
    EXPECT_EQ(RunCompiledOrTree(c.script, false), c.expected) << c.name << " (tree)";
  }
}

}  // namespace
