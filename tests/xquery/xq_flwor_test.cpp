// FLWORs, quantifiers and the built-in functions over values in memory:
// row order, positions, let rows, order keys that fail or hold several
// values, variable scopes, the optimizer warning and the call failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/bm_error_info.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "base/wide_lower_case_map.h"
#include "host/runtime_helpers.h"
#include "support/log_capture.h"
#include "xq_eval_support.h"
#include "xquery/xq_functions.h"

namespace {

using xqeval::Run;

struct FlworCase {
  const char* text;
  const char* result;
};

void RunFlworCases(const std::vector<FlworCase>& cases) {
  // Texts compare and lower-case through the map the server loads at start.
  ASSERT_EQ(LoadLowerCaseMapping(), 0);
  for (const FlworCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Run(c.text), c.result);
  }
}

TEST(XqFlworTest, RowsPositionsAndLets) {
  RunFlworCases({
      {"for $a in (1, 2), $b in (3, 4) return ($a, $b)", "1,3,1,4,2,3,2,4"},
      {"for $a in (1, 2), $b in ($a to 2) return $a * 10 + $b", "11,12,22"},
      {"for $x at $i in (5, 6, 7) where $x > 5 return $i", "2,3"},
      {"for $x at $i in (5, 6, 7) order by $x descending return ($i, $x)", "1,7,2,6,3,5"},
      {"let $x := (1, 2, 3) return count($x)", "1,1,1"},
      {"let $x := () return 1", ""},
      {"for $x in () return 1", ""},
      {"for $x in (1, 2, 3) where $x mod 2 return $x", "!8 Value is not boolean"},
      {"for $x in (1, 2) return $y", "!8 $y : undeclared variable."},
      {"for $x in (1, 2) return for $x in (3) return $x", "!8 Variable $x already declared."},
      {"for $x at $x in (1, 2) return $x", "!8 Variable $x already declared."},
      {"(for $x in (1, 2) return $x, for $x in (3, 4) return $x)", "1,2,3,4"},
      {"for $x in (1, 2) return (for $y in (3) return $x + $y)", "4,5"},
  });
}

TEST(XqFlworTest, OrderKeys) {
  RunFlworCases({
      {"for $x in (3, 1, 2) order by $x return $x", "1,2,3"},
      {"for $x in (3, 1, 2) order by $x descending return $x", "3,2,1"},
      {"for $x in ('b', 'A', 'a', 'C') order by $x return $x", "'A','a','b','C'"},
      // A key that fails (here an undeclared variable) gives no value: those
      // rows come first, in both directions.
      {"for $x in (2, 0, 1) order by (if ($x = 0) then $nothing else $x) return $x", "0,1,2"},
      {"for $x in (2, 0, 1) order by (if ($x = 0) then () else $x) descending return $x",
       "0,2,1"},
      {"for $x in (2, 1) order by $x, 5 return $x", "1,2"},
      {"for $x in (1, 2) order by $x + 'a' return $x", "1,2"},
  });
  // Keys of several values make rows equal from that key on: any order is
  // allowed, but every row comes out once and the sort stays in bounds.
  const std::string many = xqeval::Run(
      "for $x in (5, 3, 9, 1, 7, 2, 8, 4, 6, 0, 11, 10) "
      "order by (if ($x mod 3 = 0) then ($x, $x) else $x) return $x");
  std::vector<int> seen;
  for (size_t start = 0; start < many.size();) {
    size_t end = many.find(',', start);
    if (end == std::string::npos) end = many.size();
    seen.push_back(std::stoi(many.substr(start, end - start)));
    start = end + 1;
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})) << many;
}

TEST(XqFlworTest, TheWarningNamesEveryInMemoryFlwor) {
  ScopedLogCapture log;
  const char* text = "for $x in (1, 2) return for $y in (3) return $y";
  EXPECT_EQ(xqeval::Run(text), "3,3");
  const std::string warning = std::string("WARNING: XQuery cannot be optimized: ") + text;
  // The outer FLWOR once, the inner one for each outer row.
  const std::vector<CapturedLogLine> lines = log.All();
  ASSERT_EQ(lines.size(), 3u);
  for (const CapturedLogLine& line : lines) {
    EXPECT_EQ(line.log, "");
    EXPECT_EQ(line.text, warning);
    EXPECT_EQ(line.level, 255);
  }
}

TEST(XqFlworTest, Quantifiers) {
  RunFlworCases({
      {"some $x in (1, 2) satisfies $x = 2", "true"},
      {"some $x in (1, 2) satisfies $x = 3", "false"},
      {"every $x in (1, 2) satisfies $x > 0", "true"},
      {"every $x in (1, 2) satisfies $x > 1", "false"},
      {"some $x in () satisfies $x = 1", "false"},
      {"every $x in () satisfies $x = 1", "true"},
      {"some $x in (1, 2), $y in (2, 3) satisfies $x = $y", "true"},
      {"every $x in (1, 2), $y in (3) satisfies $x < $y", "true"},
      {"some $x in (1, 2) satisfies $x", "!8 Value is not boolean"},
      {"(some $x in (1) satisfies $x = 1, some $x in (2) satisfies $x = 1)", "true,false"},
      {"for $x in (1) return some $x in (1) satisfies $x = 1",
       "!8 Variable $x already declared."},
  });
}

TEST(XqFunctionTest, BuiltinsOverValues) {
  RunFlworCases({
      {"count(())", "0"},
      {"count((1, 2, 3))", "3"},
      {"count(7)", "1"},
      {"count()", "!8 Function count() failed."},
      {"IsEmpty(())", "true"},
      {"IsEmpty((1))", "false"},
      {"IsEmpty(null())", "false"},
      {"contains('Alpha', 'LPH')", "true"},
      {"contains('', '')", "true"},
      {"contains('', 'a')", "false"},
      {"contains('abc', 'abd')", "false"},
      {"MatchSome((1, 2), (5, 2))", "true"},
      {"MatchSome((1, 2), (5, 6))", "false"},
      {"MatchSome((), ())", "false"},
      {"deep-equal(1, 1)", "!8 Unknown function deep-equal()."},
      {"distinct-values((1, 1))", "!8 Unknown function distinct-values()."},
      {"ForeignDispName()", "!8 Unknown function ForeignDispName()."},
      {"nothing-here()", "!8 Unknown function nothing-here()."},
      {"count($missing)", "!8 $missing : undeclared variable."},
      {"UrlFromDocID(1)", "!8 Function UrlFromDocID() failed."},
      {"doc-contains(1, 'db')", "!8 Function doc-contains() failed."},
      {"doc-contains(1, 'db', '')", "true"},
      {"ForeignElem(1)", "!8 Function ForeignElem() failed."},
      {"ChildIndex()", "!8 Function ChildIndex() failed."},
      {"Fields(1)", "!8 Function Fields() failed."},
      {"CatalogHierSubset('c', 1)", "!8 Function CatalogHierSubset() failed."},
  });
}

// An undefined value (a variable never set) is one value, not a sequence.
TEST(XqFunctionTest, UndefinedIsOneValue) {
  XqEvalContext context;
  XqVariable* undefined = nullptr;
  ASSERT_EQ(context.DeclareVariable(MemberNameTable().InternText("u"), &undefined), 0);
  EXPECT_EQ(xqeval::RunIn(&context, "count($u)"), "1");
  EXPECT_EQ(xqeval::RunIn(&context, "IsEmpty($u)"), "false");
  EXPECT_EQ(xqeval::RunIn(&context, "for $x in $u return 5"), "5");
}

// The inner error of a failed built-in keeps its own status and message.
TEST(XqFunctionTest, FailuresCarryTheInnerError) {
  struct Inner {
    const char* text;
    int32_t code;
    const char* message;
  };
  for (const Inner& c : std::vector<Inner>{
           {"UrlFromDocID(1)", 16, ""},
           {"doc-contains(1, 'db')", 8, "3 arguments required."},
           {"ForeignElem(1)", 8, "Value is not an object"},
           {"date('not a date')", 0, nullptr},
       }) {
    SCOPED_TRACE(c.text);
    xqeval::Run(c.text);
    BmErrorInfo* error = CurrentErrorFor(8);
    ASSERT_NE(error, nullptr);
    ASSERT_NE(error->inner, nullptr);
    if (c.message == nullptr) continue;
    EXPECT_EQ(error->inner->code, c.code);
    EXPECT_STREQ(error->inner->message.Text(), c.message);
  }
}

TEST(XqFunctionTest, NamesAreInternedOnce) {
  InternXQueryFunctionNames();
  uint64_t atom = 0;
  EXPECT_TRUE(MemberNameTable().FindAtom("UrlFromDocID", 12, &atom));
  EXPECT_TRUE(MemberNameTable().FindAtom("doc-eval-array", 14, &atom));
}

// Comparisons that are no strict weak ordering: the sort reads and writes
// only inside the array (the sanitizer build would stop otherwise) and
// keeps every element.
TEST(SortWithContextTest, AnyComparisonStaysInBounds) {
  for (int kind = 0; kind < 3; ++kind) {
    std::vector<uint64_t> values;
    for (uint64_t i = 0; i < 1000; ++i) values.push_back((i * 7919) % 1000);
    SortWithContext(
        values.data(), values.size(), sizeof(uint64_t),
        [](const void* a, const void* b, void* user) {
          const int k = *static_cast<int*>(user);
          const uint64_t x = *static_cast<const uint64_t*>(a);
          const uint64_t y = *static_cast<const uint64_t*>(b);
          if (k == 0) return -1;                      // everything "less"
          if (k == 1) return (x % 3 == 0) ? 0 : -1;   // equal to anything, else less
          return x < y ? -1 : (x > y ? 1 : 0);        // a true order
        },
        &kind);
    std::vector<uint64_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    std::vector<uint64_t> expected(1000);
    for (uint64_t i = 0; i < 1000; ++i) expected[i] = i;
    EXPECT_EQ(sorted, expected);
    if (kind == 2) {
      EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    }
  }
}

}  // namespace
