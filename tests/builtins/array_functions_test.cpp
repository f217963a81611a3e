// The array functions over script arrays through the real engine; document
// elements, the case setting of sorts and the log of failing sort keys run
// in the real program (builtin_program_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtins_fixture.h"
#include "script/script_harness.h"

namespace {

// Joins the elements' values (or a field of them) with ',' for short checks.
std::string Joined(const std::string& array, const std::string& field = "This") {
  // The field is placed inside a single-quoted script string, so it may use double quotes but no
  // single ones. The default "This" stands for the element itself.
  return "return ArrayMerge(" + array + ", '" + field + "', ',')";
}

// The program is started once for the suite, while each test gets its own harness to run scripts
// in.
class ArrayFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  // Runs each script and compares the harness output: "=> " with the returned value, or "!!
  // status" with the error number and message. The script is added to the trace, so a failing row
  // can be recognised.
  void ExpectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.script);
      const std::string out = harness_.Run(c.script);
      // Failures are compared by their beginning only, so a row may give the status alone or with
      // the start of the message. Results after "=> " must match completely. Searching backwards
      // from position 0 is a test for a prefix.
      if (c.expected.rfind("!!", 0) == 0) {
        EXPECT_EQ(out.rfind(c.expected, 0), 0u) << out;
      } else {
        EXPECT_EQ(out, c.expected);
      }
    }
  }
  ScriptHarness harness_;
};

// The Opt forms answer undefined, or a given default, where the plain ones fail: on an empty array
// ArrayMin ends with 3 and ArrayFirstElem with 4.
TEST_F(ArrayFunctionsTest, AccessAndAggregates) {
  // The null shows how missing numbers count: ArrayMax passes over it and finds 2.5, and ArraySum
  // takes it as nothing, 1 + 2.5 = 3.5.
  const std::string people = "[{n:'x', v:1}, {n:'y', v:2.5}, {n:'z', v:null}]";
  // Among equal elements the first one is kept, and reals that differ by about 1e-11 count as
  // equal, so 1 stays the minimum beside 1.00000000001. Text is compared with regard to case,
  // which puts 'B' before 'a'. ArraySum skips an absent field, giving 0, but refuses a text value.
  // Status 16 answers a call with too few arguments.
  ExpectCases({
      {"return IsArray([]) + ' ' + IsArray({}) + ' ' + IsArray(5) + ' ' + IsArray(undefined)",
       "=> true false false false\n"},
      {"IsArray()", "!! status 16\n"},
      {"return ArrayMin([3, 1, 2])", "=> 1\n"},
      {"return ArrayMin(['b', 'B', 'a'])", "=> B\n"},
      {"return ArrayMin([{k:1, n:'first'}, {k:1, n:'second'}], 'k').n", "=> first\n"},
      {"return ArrayMin([1, 1.00000000001, 0.99999999999 + 1e-11]) === 1", "=> true\n"},
      {"return ArrayMax(" + people + ", 'v').n", "=> y\n"},
      {"return ArrayOptMax([4, 9, 2])", "=> 9\n"},
      {"ArrayMin([])", "!! status 3\nUnknown error"},
      {"ArrayMax([], 'This')", "!! status 3\n"},
      {"return ArrayOptMin([]) === undefined", "=> true\n"},
      {"ArrayMax([1])", "!! status 16\n"},
      {"ArrayMin(5)", "!! status 3\n"},
      {"ArrayMin([1], 'This +')", "!! status 8\nJavaScript syntax error."},
      {"return ArraySum(" + people + ", 'v')", "=> 3.5\n"},
      {"var s = ArraySum([{v:1}, {v:2}], 'v'); return s + ' ' + (s === 3)", "=> 3 true\n"},
      {"return ArraySum([1, 2], 'v')", "=> 0\n"},
      {"ArraySum([{v:1}, {v:'x'}], 'v')", "!! status 8\nElement value is not numeric: x"},
      {"ArraySum(5, 'v')", "!! status 8\nArgument #1 is not an object"},
      {"ArraySum([])", "!! status 16\n"},
      {"ArrayFirstElem([])", "!! status 4\n"},
      {"return ArrayFirstElem(['a', 'b'])", "=> a\n"},
      {"return ArrayOptFirstElem([], 'none')", "=> none\n"},
      {"return ArrayOptFirstElem([]) === undefined", "=> true\n"},
      {"return ArrayCount([1, 2, 3]) + ' ' + ArrayCount({a:1}) + ' ' + ArrayCount([])",
       "=> 3 0 0\n"},
      {"return ArrayOptSize([1, 2]) + ' ' + (ArrayOptSize({a:1}) === undefined)", "=> 2 true\n"},
      // The element environment is restricted whatever the caller is.
      {"ArrayMin([{a:1}], 'CheckCurThread()')", "!! status 21\n"},
      {"ArraySelect([1], 'CheckCurThread() || true')", "!! status 21\n"},
  });
}

TEST_F(ArrayFunctionsTest, Sorting) {
  // Two records share the age 30, so the second key has to decide: by descending age and ascending
  // name the order is c, a, b.
  const std::string ages = "[{Age:30, Name:'b'}, {Age:40, Name:'c'}, {Age:30, Name:'a'}]";
  // Keys and orders come in pairs, and only the last order of several may be left out. Text sorts
  // before numbers when ascending, so '10' precedes 1.5. The single leading comma in that row
  // comes from the null: ArrayMerge writes it as an empty item and skips undefined altogether. The
  // counter row expects 8 = 4 elements times 2 keys, so each key is evaluated once per element and
  // not again for every comparison. The input array is left untouched, as the sorted one is a new
  // array.
  ExpectCases({
      {Joined("ArraySort(" + ages + ", 'Age', '-', 'Name', '+')", "Name"), "=> c,a,b\n"},
      {Joined("ArraySort(" + ages + ", 'Age', '+', 'Name', '-')", "Name"), "=> b,a,c\n"},
      {Joined("ArraySort(" + ages + ", 'Name', '-', 'Age')", "Name"), "=> c,b,a\n"},
      {Joined("ArraySort([2, 1.5, '10', 9, null, undefined], 'This', '+')"), "=> ,10,1.5,2,9\n"},
      {Joined("ArraySort([2, 1.5, '10', 9], 'This', '-')"), "=> 9,2,1.5,10\n"},
      {"ArraySort([1], 'This', 'desc')", "!! status 8\nInvalid order specifier"},
      {"ArraySort([1], 'This', '+I')", "!! status 8\nInvalid order specifier"},
      {"ArraySort([1], 'This', '+ ')", "!! status 8\nInvalid order specifier"},
      {"ArraySort([1], 'This', 'asc', 'This +', '+')", "!! status 8\nInvalid order specifier"},
      {"ArraySort([1], 'This')", "!! status 16\n"},
      {"ArraySort(5, 'This', '+')", "!! status 3\n"},
      {"return ArraySort([], 'This', '+').length + ' ' + ArraySort({a:1}, 'This', '+').length",
       "=> 0 0\n"},
      // A key that fails for one element sorts that element first.
      {Joined("ArraySort([{x:2, n:'a'}, {y:1, n:'b'}, {x:1, n:'c'}], 'x', '+')", "n"),
       "=> b,c,a\n"},
      {"var a = [3, 1, 2]; var s = ArraySort(a, 'This', '+');"
       " return (s !== a) + ' ' + a.join(',') + ' ' + s.join(',')",
       "=> true 3,1,2 1,2,3\n"},
      {"var n = 0; function k(x) { n++; return x.v; }"
       " ArraySort([{v:3}, {v:1}, {v:2}, {v:1}], 'k(This)', '+', 'k(This)', '-'); return n",
       "=> 8\n"},
  });
  // Case-insensitive keys leave b and B in any order after a.
  const std::string out = harness_.Run(Joined("ArraySort(['b', 'B', 'a'], 'This', '+i')"));
  // The two letters are equal under "+i", and their order among themselves is not promised.
  EXPECT_TRUE(out == "=> a,b,B\n" || out == "=> a,B,b\n") << out;
}

TEST_F(ArrayFunctionsTest, SortingSurvivesAnInconsistentOrder) {
  // '' equals null one way only and the tolerance of reals is not
  // transitive: the sort must stay in bounds and keep every element.
  const std::string out = harness_.Run(
      "var a = []; var m = 0; for (var i = 0; i < 10000; i++) {"
      " m = i % 4; a.push(m == 0 ? '' : m == 1 ? null : m == 2 ? {} : 1 + (i % 7) * 1e-11); }"
      " var s = ArraySort(a, 'This', '+');"
      " var seen = 0; for (var j = 0; j < s.length; j++) { if (s[j] === '') seen++; }"
      " return s.length + ' ' + seen + ' ' + ArrayCount(ArraySelect(s, 'This === null'))");
  // i % 4 puts 2500 elements in each of four groups. Counting the empty strings and the nulls
  // shows a lost or doubled element without relying on the final order, which has no single right
  // answer here.
  EXPECT_EQ(out, "=> 10000 2500 2500\n");
}

TEST_F(ArrayFunctionsTest, SearchAndSelection) {
  // Sorted by k, as the SortedKey functions need. Three elements share the key 2, and the search
  // returns whichever it meets, here i 2, not the first of them.
  const std::string keys5 = "[{k:1, i:0}, {k:2, i:1}, {k:2, i:2}, {k:2, i:3}, {k:3, i:4}]";
  // The element the search hits comes first in the selection and its equal neighbours follow, so
  // the result is 2,1,3,4 and not in array order.
  const std::string keys7 =
      "[{k:1, i:0}, {k:2, i:1}, {k:2, i:2}, {k:2, i:3}, {k:2, i:4}, {k:3, i:5}, {k:4, i:6}]";
  // The prefix 'ab' covers three adjacent words and an empty prefix all of them. 'AB' matches only
  // when the last argument asks to ignore case.
  const std::string words = "[{k:'a'}, {k:'ab'}, {k:'abc'}, {k:'abd'}, {k:'b'}]";
  // Element 4 hangs below 2, which hangs below 1, so starting from 0 must follow more than one
  // level. The record that is its own parent would never end, and the nesting limit turns it into
  // an error.
  const std::string tree =
      "[{id:1, parent:0}, {id:2, parent:1}, {id:3, parent:1}, {id:4, parent:2}]";
  // A condition may give a boolean, the text '1' or undefined, the last counting as false; the
  // number 1 and the text 'yes' are refused with different statuses. ArrayDirect hands back the
  // same array, ArraySelectAll a new one. Lookup by key keeps text and numbers apart, so searching
  // for 1 passes over '1' and finds 1.0.
  ExpectCases({
      {"ArrayFind([], 'true')", "!! status 4\n"},
      {"return ArrayFind([1, 2, 3], 'This > 1')", "=> 2\n"},
      {"ArrayFind([1], '1')", "!! status 8\nValue is not boolean"},
      {"return ArrayFind([1, 2], \"This == 2 ? '1' : undefined\")", "=> 2\n"},
      {"ArrayFind([1], \"'yes'\")", "!! status 3\n"},
      {"return ArrayOptFind([1], 'false') === undefined", "=> true\n"},
      {Joined("ArraySelect([1, 2, 3, 4], 'This % 2 == 0')"), "=> 2,4\n"},
      {Joined("ArraySelectAll([1, 2])"), "=> 1,2\n"},
      {"var a = [1]; return (ArrayDirect(a) === a) + ' ' + (ArraySelectAll(a) === a)",
       "=> true false\n"},
      {"return ArrayOptFindBySortedKey(" + keys5 + ", 2, 'k').i", "=> 2\n"},
      {"return ArrayOptFindBySortedKey([{k:2, i:0}, {k:2, i:1}, {k:2, i:2}], 2, 'k').i", "=> 2\n"},
      {"return ArrayOptFindBySortedKey([{k:1}, {k:3}], 2, 'k') === undefined", "=> true\n"},
      {"return ArrayOptFindBySortedKey([], 2, 'k') === undefined", "=> true\n"},
      {"ArrayOptFindBySortedKey([{k:1}], 1)", "!! status 8\nArray primary key not defined"},
      {"ArrayOptFindBySortedKey(5, 1, 'k')", "!! status 3\n"},
      {Joined("ArraySelectBySortedKey(" + keys7 + ", 2, 'k')", "i"), "=> 2,1,3,4\n"},
      {Joined("ArraySelectBySortedKeyPrefix(" + words + ", 'ab', 'k')", "k"), "=> ab,abc,abd\n"},
      {Joined("ArraySelectBySortedKeyPrefix(" + words + ", '', 'k')", "k"), "=> a,ab,abc,abd,b\n"},
      {Joined("ArraySelectBySortedKeyPrefix(" + words + ", 'AB', 'k', true)", "k"),
       "=> ab,abc,abd\n"},
      {Joined("ArraySelectBySortedKeyPrefix(" + words + ", 'AB', 'k')", "k"), "=> \n"},
      {"ArraySelectBySortedKey([{k:1}], 1, 'k', 'yes')", "!! status 8\nInvalid argument #4"},
      {"ArraySelectBySortedKey(5, 1, 'k')", "!! status 8\nArgument is not an array"},
      {Joined("ArraySelectHierSubset(" + tree + ", 0, 'parent')", "id"), "=> 1,2,3,4\n"},
      {"ArraySelectHierSubset([{id:5, parent:5}], 5, 'parent')",
       "!! status 8\nMaximum hierarchy nesting level has been reached"},
      {"ArrayOptFindByKey([{a:1}], 1)", "!! status 8\nArray primary key not defined"},
      {"ArrayOptFindByKey(5, 1)", "!! status 8\nArgument is not an array"},
      {"return ArrayOptFindByKey([{a:'1', n:'text'}, {a:1.0, n:'real'}], 1, 'a').n", "=> real\n"},
      {"return ArrayOptFindByKey([{a:2}], 1, 'a') === undefined", "=> true\n"},
      {Joined("ArraySelectByKey([{a:1, n:'x'}, {a:2, n:'y'}, {a:1, n:'z'}], 1, 'a')", "n"),
       "=> x,z\n"},
      {"ArraySelectByKey([{a:1}, 5], 1, 'a')", "!! status 8\nArray element is not an object"},
  });
}

TEST_F(ArrayFunctionsTest, CombinationAndExtraction) {
  // ArrayRange takes a start and a count: 1, 2 gives b and c. A count past the end is cut off and
  // a negative one means the whole rest, while a negative start gives nothing. A fractional start
  // loses its fraction, so 1.9 works as 1.
  const std::string abcd = "['a', 'b', 'c', 'd']";
  // ArrayUnion only joins its inputs and keeps duplicates. ArrayIntersect filters the first array,
  // so its repeated 2 stays twice while the repeated 3 of the second adds nothing. For the
  // distinct functions 1 and 1.0 are one value, '1' is another, and nulls count once, which makes
  // three; the first element of each group is kept. Their text comparison respects case, so Rome
  // and rome both remain. ArrayExpand flattens one level, and an empty inner array adds nothing.
  ExpectCases({
      {Joined("ArrayRange(" + abcd + ", 1, 2)"), "=> b,c\n"},
      {Joined("ArrayRange(" + abcd + ", 3, 5)"), "=> d\n"},
      {Joined("ArrayRange(" + abcd + ", 1, -1)"), "=> b,c,d\n"},
      {Joined("ArrayRange(" + abcd + ", -1, 2)"), "=> \n"},
      {Joined("ArrayRange(" + abcd + ", 1.9, 2)"), "=> b,c\n"},
      {Joined("ArrayRange(" + abcd + ", 9, 2)"), "=> \n"},
      {"ArrayRange(" + abcd + ", 'x', 2)", "!! status 8\nValue is not integer"},
      {Joined("ArrayRange(ArraySelectAll(" + abcd + "), 2, 9)"), "=> c,d\n"},
      {Joined("ArrayUnion([1, 2], [2, 3])"), "=> 1,2,2,3\n"},
      {"ArrayUnion([1], 5)", "!! status 3\n"},
      {Joined("ArrayIntersect([1, 2, 2, 3], [2, 3, 3, 4])"), "=> 2,2,3\n"},
      {Joined("ArrayIntersect([{id:1}, {id:2}, {id:3}], [{ref:3}, {ref:1}], 'id', 'ref')", "id"),
       "=> 1,3\n"},
      {"ArrayIntersect([1], 5)", "!! status 8\nArgument #2 is not an object"},
      {"ArrayIntersect(5, [1])", "!! status 8\nArgument #1 is not an object"},
      {"return ArrayMerge(['a', undefined, null, 'b'], 'This', ', ')", "=> a, , b\n"},
      {"return ArrayMerge(['a', undefined, 'b'], 'This')", "=> ab\n"},
      {"return ArraySelectDistinct([1, 1.0, '1', null, null]).length", "=> 3\n"},
      {Joined("ArraySelectDistinct([1, 1.0, '1', null, null])",
              "This === null ? \"null\" : This === \"1\" ? \"text\" : This"),
       "=> 1,text,null\n"},
      {Joined("ArraySelectDistinct([{c:'x', i:1}, {c:'y', i:2}, {c:'x', i:3}], 'c')", "i"),
       "=> 1,2\n"},
      {Joined("ArraySelectDistinctKeys([{c:'Rome'}, {c:'Oslo'}, {c:'rome'}, {c:'Rome'}], 'c')"),
       "=> Rome,Oslo,rome\n"},
      {Joined("ArrayExpand([{a:[1, 2]}, {a:[]}, {a:[3]}], 'a')"), "=> 1,2,3\n"},
      {"ArrayExpand([{a:[1]}, {a:2}], 'a')",
       "!! status 8\nElement expression does not return an object"},
      {"ArrayExpand(5, 'a')", "!! status 3\n"},
      {Joined("ArrayExtract([{a:1}, {a:2}], 'a * 2')"), "=> 2,4\n"},
      {Joined("ArrayExtractKeys([{a:1}, {a:2}], 'a')"), "=> 1,2\n"},
      {"ArrayExtractKeys([{a:1}, 5], 'a')", "!! status 8\nArray element is not an object"},
  });
}

}  // namespace
