// A name a function does not declare is found through its callers' frames,
// newest first, at the moment it is read. Frames are reused at each depth
// and keep look-up caches, so each case reads a free name where an answer
// remembered from an earlier call, or from an earlier read in the same
// call, would be the wrong one.
#include <gtest/gtest.h>

#include "script/script_harness.h"

namespace {

struct FreeNameCase {
  const char* name;
  const char* script;
  const char* expected;
};

const FreeNameCase kCases[] = {
    // A nested function's name found two frames up, through a caller that
    // does not have it, at every iteration of a loop.
    {"through an intermediate caller",
     "function apply(f, x) { return f(x); }\n"
     "function main() {\n"
     "  var k = 3;\n"
     "  function add(a) { return a + k; }\n"
     "  var t = 0;\n"
     "  for (var i = 0; i < 5; i++) t += apply(add, i);\n"
     "  return t;\n"
     "}\n"
     "print(main());",
     "25\n"},
    // The same call path, but the intermediate caller has a parameter of
    // that name on some calls only: the nearer frame wins each time.
    {"a same-named parameter in an intermediate frame",
     "function apply(f, x) { return f(x); }\n"
     "function shadow(f, k) { return f(1); }\n"
     "function main() {\n"
     "  var k = 3;\n"
     "  function add(a) { return a + k; }\n"
     "  var out = '';\n"
     "  for (var i = 0; i < 3; i++) out += apply(add, 1) + ':' + shadow(add, 100 + i) + ' ';\n"
     "  return out;\n"
     "}\n"
     "print(main());",
     "4:101 4:102 4:103 \n"},
    // A local declared in the intermediate frame after a first read went
    // through it: the second read finds the new local.
    {"a local declared later in an intermediate frame",
     "var v = 'g';\n"
     "function show() { return v; }\n"
     "function mid() { var r = show(); var v = 'mid'; return r + show(); }\n"
     "print(mid() + mid());",
     "gmidgmid\n"},
    // Recursion: each depth's reader finds the nearest caller's value.
    {"recursion with a local at every depth",
     "function down(n) {\n"
     "  var level = n;\n"
     "  if (n == 0) return '';\n"
     "  return read() + down(n - 1);\n"
     "}\n"
     "function read() { return level; }\n"
     "print(down(4));",
     "4321\n"},
    // A function value that leaves the frame that made it finds the names
    // of whoever calls it later, not those of its maker.
    {"a function value escaping its frame",
     "var k = 'global';\n"
     "function make() { var k = 'maker'; function get() { return k; } return get; }\n"
     "function user(f) { var k = 'user'; return f(); }\n"
     "var g = make();\n"
     "print(g() + ',' + user(g) + ',' + g());",
     "global,user,global\n"},
    // A global declared after the first calls, which found the name in a
    // caller: a call without that caller then finds the global.
    {"a global declared later",
     "function read() { return late; }\n"
     "function holder() { var late = 'held'; return read(); }\n"
     "var first = holder();\n"
     "var late = 'global';\n"
     "print(first + ',' + read() + ',' + holder() + ',' + read());",
     "held,global,held,global\n"},
    // A scope object of `with` answers a name no frame holds; the same call
    // outside it no longer sees the member.
    {"a with object between calls",
     "function read() { try { return member; } catch (err) { return 'none'; } }\n"
     "var o = {member: 5};\n"
     "var inside = '';\n"
     "with (o) { inside = read(); }\n"
     "print(inside + ',' + read());",
     "5,none\n"},
};

TEST(JsFreeNameLookupTest, FindsTheNearestCallersName) {
  for (const FreeNameCase& c : kCases) {
    ScriptHarness harness;
    EXPECT_EQ(harness.Run(c.script), c.expected) << c.name;
  }
}

}  // namespace
