// `to[k] = from[j]` of elements that are objects copies the element's word
// with its reference; the element it replaces is released. Objects that
// only the arrays hold must outlive a store of themselves and die with the
// last element that held them, and every other kind of element, index and
// holder must answer as the tree answers.
#include <gtest/gtest.h>

#include <string>

#include "script/js_syntax_node.h"
#include "script/script_harness.h"

namespace {

// Keeps no state between tests: the environments are set up once, before the first script runs,
// and each script makes its own arrays.
class JsElementCopyTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }
};

// In the second script the copied array is shared, so from[4][0] = 5 shows through to[4][0], while
// 'u' replaces only the text in from. In the third, a store at index 3 grows the empty array to
// length 4, and index -1 raises an error both when read from a text and when written to an array.
TEST_F(JsElementCopyTest, CopiesAnswerAsTheTree) {
  struct Case {
    const char* name;
    const char* script;
    const char* expected;
  };
  // In the first script b[0] takes object 2 and object 9 loses its last holder; a[0] then takes
  // object 2 back and object 1 goes the same way. After the remaining stores object 2 sits in
  // every element but b[1], which holds object 3. Setting v to 7 through a[0] therefore shows in
  // five places: 7,7,7,7,3,7.
  const Case cases[] = {
      {"objects that only the arrays hold: replaced, stored over themselves, moved back",
       "function Main() {\n"
       "  var a = [{v: 1}, {v: 2}, {v: 3}];\n"
       "  var b = [{v: 9}, 0, 'x'];\n"
       "  var i = 0;\n"
       "  var j = 1;\n"
       "  b[i] = a[j];\n"
       "  a[j] = a[j];\n"
       "  a[i] = b[i];\n"
       "  b[j] = a[j + 1];\n"
       "  a[j + 1] = b[i];\n"
       "  b[2] = a[i];\n"
       "  a[j] = a[i];\n"
       "  a[i].v = 7;\n"
       "  return a[0].v + ',' + a[1].v + ',' + a[2].v + ',' + b[0].v + ',' + b[1].v + ',' + "
       "b[2].v;\n"
       "}\n"
       "print(Main());",
       "7,7,7,7,3,7\n"},
      {"other elements: texts, reals, undefined, null, arrays, integers past a word",
       "function Main() {\n"
       "  var from = ['t', 2.5, undefined, null, [1, 2], 4611686018427387904, {x: 1}];\n"
       "  var to = [];\n"
       "  var k;\n"
       "  for (k = 0; k < from.length; k++) to.push(0);\n"
       "  for (k = 0; k < from.length; k++) to[k] = from[k];\n"
       "  from[0] = 'u';\n"
       "  from[4][0] = 5;\n"
       "  return to[0] + ',' + to[1] + ',' + to[2] + ',' + to[3] + ',' + to[4][0] + ',' + to[5] +\n"
       "         ',' + to[6].x;\n"
       "}\n"
       "print(Main());",
       "t,2.5,undefined,,5,4611686018427387904,1\n"},
      {"an index past the end, a negative one, a holder that is no array, a value read",
       "function Main() {\n"
       "  var a = [{v: 1}];\n"
       "  var b = [];\n"
       "  var s = 'ab';\n"
       "  var i = 0;\n"
       "  var far = 3;\n"
       "  var back = -1;\n"
       "  b[far] = a[i];\n"
       "  var out = b.length + ',' + b[3].v;\n"
       "  var read = (b[i] = a[i]);\n"
       "  out += ',' + read.v + ',' + b[0].v;\n"
       "  try { b[i] = s[back]; out += ',' + b[0]; } catch (e) { out += ',caught'; }\n"
       "  try { b[back] = a[i]; out += ',' + b.length; } catch (e) { out += ',caught'; }\n"
       "  return out;\n"
       "}\n"
       "print(Main());",
       "4,1,1,1,caught,caught\n"},
  };
  for (const Case& c : cases) {
    // The flag picks the compiled run (true) or the tree (false). Comparing with the fixed text as
    // well catches a mistake that both would make alike.
    const std::string compiled = RunCompiledOrTree(c.script, true);
    EXPECT_EQ(compiled, c.expected) << c.name;
    EXPECT_EQ(compiled, RunCompiledOrTree(c.script, false)) << c.name;
  }
}

// Since 37 is prime, (i * 17) % 37 gives each id from 0 to 36 exactly once, and after sorting the
// id equals the index. The widths 1, 2, 4, 8, 16 and 32 make six passes, so after an even number
// of swaps the array returned is the one passed in.
TEST_F(JsElementCopyTest, AMergeOfObjectsKeepsEveryObject) {
  // The store of a merge sort: elements copied between two arrays that
  // swap roles, every object held by both until the last pass.
  const char* script =
      "function Sort(items) {\n"
      "  var n = items.length;\n"
      "  var from = items;\n"
      "  var to = [];\n"
      "  var width, lo, mid, hi, i, j, k, t;\n"
      "  for (i = 0; i < n; i++) to.push(items[i]);\n"
      "  for (width = 1; width < n; width = width * 2) {\n"
      "    for (lo = 0; lo < n; lo = lo + 2 * width) {\n"
      "      mid = lo + width < n ? lo + width : n;\n"
      "      hi = lo + 2 * width < n ? lo + 2 * width : n;\n"
      "      i = lo; j = mid; k = lo;\n"
      "      while (i < mid && j < hi) {\n"
      "        if (from[j].id < from[i].id) { to[k] = from[j]; j++; } else { to[k] = from[i]; i++; "
      "}\n"
      "        k++;\n"
      "      }\n"
      "      while (i < mid) { to[k] = from[i]; i++; k++; }\n"
      "      while (j < hi) { to[k] = from[j]; j++; k++; }\n"
      "    }\n"
      "    t = from; from = to; to = t;\n"
      "  }\n"
      "  return from;\n"
      "}\n"
      "function Main() {\n"
      "  var list = [];\n"
      "  for (var i = 0; i < 37; i++) list.push({id: (i * 17) % 37});\n"
      "  var sorted = Sort(list);\n"
      "  list = null;\n"
      "  var out = '';\n"
      "  for (i = 0; i < sorted.length; i += 6) out += sorted[i].id + ' ';\n"
      "  return out;\n"
      "}\n"
      "print(Main());";
  const std::string compiled = RunCompiledOrTree(script, true);
  // Every sixth element is printed, from index 0 to 36, so a lost or doubled object would shift
  // the ids after it.
  EXPECT_EQ(compiled, "0 6 12 18 24 30 36 \n");
  EXPECT_EQ(compiled, RunCompiledOrTree(script, false));
}

}  // namespace
