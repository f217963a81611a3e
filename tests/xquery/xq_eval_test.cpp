// The evaluator: result shapes, single values, conditions, variables, the
// node kinds not evaluated here, operators and comparisons, and the offer
// of slow results to the result cache.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/name_atom_table.h"
#include "support/variant_values.h"
#include "xq_eval_support.h"
#include "xquery/xq_result_cache.h"

namespace {

using xqeval::Run;
using xqeval::RunIn;

uint64_t Atom(const char* name) { return MemberNameTable().InternText(name); }

// An object that answers the element class name: an item, not a sequence.
class FakeElem : public BmObject {
 public:
  BmStr GetClassName() const override { return BmStr::FromText("XmElem"); }
  int GetValue(BmVariant* out) override {
    out->SetText("12");
    return 0;
  }
};

struct Case {
  const char* text;
  const char* result;
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Run(c.text), c.result);
  }
}

TEST(XqEvalContextTest, ValuesAndConditions) {
  RunCases({
      {"()", ""},
      {"", ""},
      {"(1, (2, 3))", "1,2,3"},
      {"5", "5"},
      {"'x'", "'x'"},
      {"null()", "null"},
      {"(1, 2) + 1", "!8 Single element required."},
      {"() + 1", "!4"},
      {"if (5) then 1 else 2", "!8 Value is not boolean"},
      {"if (null()) then 1 else 2", "!8 Value is not boolean"},
      {"if ('1') then 1 else 2", "1"},
      {"if ('0') then 1 else 2", "2"},
      {"if ('x') then 1 else 2", "!3"},
      {"if (()) then 1 else 2", "!4"},
      {"if ((1 = 1, 1 = 1)) then 1 else 2", "!8 Single element required."},
      {"$y", "!8 $y : undeclared variable."},
      {"<a/>", "!3"},
      {"<a>{1}</a>", "!3"},
  });
}

TEST(XqEvalContextTest, VariablesItemsAndSequences) {
  XqEvalContext context;
  XqVariable* number = nullptr;
  ASSERT_EQ(context.DeclareVariable(Atom("n"), &number), 0);
  number->value.SetInteger(7);
  XqVariable* seq = nullptr;
  ASSERT_EQ(context.DeclareVariable(Atom("s"), &seq), 0);
  JsArray* array = JsArray::New();
  ASSERT_EQ(array->AppendCopy(StrValue("b")), 0);
  ASSERT_EQ(array->AppendCopy(StrValue("c")), 0);
  seq->value.SetObject(array);  // the variable's reference
  XqVariable* elem = nullptr;
  ASSERT_EQ(context.DeclareVariable(Atom("e"), &elem), 0);
  elem->value.SetObject(new FakeElem());

  XqVariable* again = nullptr;
  EXPECT_EQ(context.DeclareVariable(Atom("s"), &again), 8);
  EXPECT_EQ(xqeval::Failure(8), "!8 Variable $s already declared.");

  EXPECT_EQ(RunIn(&context, "$n"), "7");
  EXPECT_EQ(RunIn(&context, "('a', $s, 'd')"), "'a','b','c','d'");
  EXPECT_EQ(RunIn(&context, "$e"), "<XmElem>");
  // An element stands for its own value in comparisons and arithmetic.
  EXPECT_EQ(RunIn(&context, "$e = 12"), "true");
  EXPECT_EQ(RunIn(&context, "$e + 1"), "'121'");
  EXPECT_EQ(RunIn(&context, "$s = 'b'"), "!8 Single element required.");

  // A sequence comes back as the very object.
  BmObject* result = nullptr;
  EXPECT_EQ(RunIn(&context, "$s", &result), "'b','c'");
  EXPECT_EQ(result, array);
  result->Release();

  context.TruncateVariables(1);
  EXPECT_EQ(RunIn(&context, "$s"), "!8 $s : undeclared variable.");
  EXPECT_EQ(RunIn(&context, "$n"), "7");
}

TEST(XqEvalContextTest, IdSetTestNeedsAnElementVariable) {
  XqEvalContext context;
  XqNode test(kXqIdSetTest);
  test.varName = Atom("r");
  BmVariant out;
  EXPECT_EQ(context.EvalNode(&test, nullptr, &out), 4);
  XqVariable* record = nullptr;
  ASSERT_EQ(context.DeclareVariable(Atom("r"), &record), 0);
  record->value.SetInteger(5);
  EXPECT_EQ(context.EvalNode(&test, nullptr, &out), 3);
}

TEST(XqOperatorsTest, Arithmetic) {
  RunCases({
      {"7 div 2", "3.5r"},
      {"6 div 3", "2r"},
      {"7 idiv 2", "3"},
      {"(0 - 7) idiv 2", "-3"},
      {"(0 - 7) mod 2", "-1"},
      {"7 mod 2", "1"},
      {"7 mod 0", "!8 Zero divide"},
      {"7 idiv 0", "!8 Zero divide"},
      {"7 div 0", "!8 Zero divide"},
      {"1.5 + 1", "2.5r"},
      {"1 + 1.5", "2.5r"},
      {"2 * 3 - 1", "5"},
      {"7.5 div 0.0", "!8 Zero divide"},
      {"7.5 idiv 2", "3r"},
      {"(0 - 7.5) idiv 2", "-3r"},
      {"7.5 mod 2", "1.5r"},
      {"7.5 mod 0", "!8 Zero divide"},
      {"1.5 + 'a'", "!3"},
      {"1 + 'a'", "!8 Numeric operand expected."},
      {"true() + 1", "!8 Numeric operand expected."},
      {"'a' + 1", "'a1'"},
      {"date('2024-01-05') - date('2024-01-01')", "!8 Numeric operand expected."},
      {"9223372036854775807 + 1", "-9223372036854775808"},
      // The smallest integer by -1 wraps instead of trapping.
      {"9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808 idiv (0 - 1)", "-9223372036854775808"},
      {"9223372036854775808 mod (0 - 1)", "0"},
      {"(0 - 7) idiv (0 - 1)", "7"},
      {"-1", "!8 Value is not boolean"},
  });
}

TEST(XqOperatorsTest, AddOnATextLeftConcatenatesForGood) {
  // The variable's name is made before the parse, so that the text names
  // it whatever tests ran before.
  XqEvalContext context;
  XqVariable* v = nullptr;
  ASSERT_EQ(context.DeclareVariable(Atom("v"), &v), 0);
  XqNodePtr root;
  ASSERT_EQ(ParseXQuery(BmStr::FromText("$v + 2"), &root), 0);
  v->value.SetText("a");
  BmVariant out;
  ASSERT_EQ(context.EvalNode(root.get(), nullptr, &out), 0);
  EXPECT_EQ(xqeval::ValueText(out), "'a2'");
  v->value.SetInteger(2);
  ASSERT_EQ(context.EvalNode(root.get(), nullptr, &out), 0);
  EXPECT_EQ(xqeval::ValueText(out), "'22'");
}

TEST(XqOperatorsTest, ComparisonsAndLogic) {
  RunCases({
      {"'5' = 5", "true"},
      {"'05' = 5", "true"},
      {"5 = '05'", "true"},
      {"'5.0' = 5", "false"},
      {"'5' != 5", "false"},
      {"1 < 2", "true"},
      {"2 <= 2", "true"},
      {"'b' > 'a'", "true"},
      {"'B' >= 'a'", "false"},
      {"1.5 > 1", "true"},
      {"date('2024-01-05') > date('2024-01-01')", "true"},
      {"date('2024-01-05') = '2024-01-05'", "false"},
      {"1 << 2", "!3"},
      {"1 >> 2", "!3"},
      {"(1, 2) = 1", "!8 Single element required."},
      {"() = 1", "!4"},
      {"true() or (1 div 0 = 1)", "true"},
      {"false() and (1 div 0 = 1)", "false"},
      {"false() or (1 div 0 = 1)", "!8 Zero divide"},
      {"false() or '1'", "true"},
      {"true() and '1' and '0'", "false"},
      {"-(1 = 2)", "true"},
  });
}

TEST(XqOperatorsTest, RangesAndSequenceOperators) {
  RunCases({
      {"1 to 3", "1,2,3"},
      {"2 to 2", "2"},
      {"3 to 1", "!8 Invalid range."},
      {"'1' to 2", "!3"},
      {"1.9 to 2", "1,2"},
      {"0 to 9223372036854775807",
       "!8 XQuery evaluation stopped: it builds more than 16777216 values"},
      {"(1, 2, 2) union (2, 3)", "1,2,2,2,3"},
      {"(1, 2, 2) | 3", "1,2,2,3"},
      {"(1, 2, 2) intersect (2, 3)", "2"},
      {"(1, 2, 2) except (2, 3)", "1"},
      {"(1, 1, 3) except ()", "1,3"},
      {"() intersect (1)", ""},
      {"(1, 2) union $nothing", "!8 $nothing : undeclared variable."},
  });
}

// intersect and except keep the left order, drop repeats and find their
// values with the equality of comparisons (an integer and an equal real
// alike), in time that grows with the lengths only.
TEST(XqOperatorsTest, SetOperatorsMatchAsComparisonsDo) {
  RunCases({
      {"(1, 2, 2) intersect (2, 3)", "2"},
      {"(3, 1, 2, 1) intersect (1, 2, 3)", "3,1,2"},
      {"(1, 2.0, 2, 1.00000000001, 3.5) intersect (2, 1.0, 3.5)", "1,2r,3.5r"},
      {"(2.0, 3) except (2)", "3"},
      {"('a', 'A', 'a', 'b') intersect ('a', 'b')", "'a','b'"},
      {"('a', 1, true(), null()) except ('1', false(), null())", "'a',1,true"},
      {"(date('2024-01-05'), date('2024-01-06')) except date('2024-01-05') = "
       "date('2024-01-06')",
       "true"},
      {"count((date('2024-01-05'), date('2024-01-06'), date('2024-01-05')) intersect "
       "(date('2024-01-05'), date('2024-01-07')))",
       "1"},
      {"count((1 to 200000) intersect (1 to 200000))", "200000"},
      {"count((1 to 200000) except (1 to 200000))", "0"},
      {"count((1 to 200000) except (100001 to 300000))", "100000"},
  });
}

// One budget of values per evaluation bounds what a query holds at once,
// however it combines ranges and rows; the next evaluation has a budget of
// its own.
TEST(XqOperatorsTest, OneBudgetPerEvaluation) {
  const std::string stopped = "!8 XQuery evaluation stopped: it builds more than 16777216 values";
  RunCases({
      {"count(1 to 4194304)", "4194304"},
      {"count(1 to 4194305)", stopped.c_str()},
      {"count(for $i in 1 to 1000 return 1 to 4000000)", stopped.c_str()},
      {"count(for $i in 1 to 3000, $j in 1 to 3000 return 1)", stopped.c_str()},
      {"count(for $i in 1 to 2 return 1 to 4000000)", "8000000"},
  });
}

// What an evaluation holds at once counts against its budget: ranges, rows,
// sequences and set operands give their count back when they are freed.
// What it built in all stops it only at 8 times the budget. A small budget
// keeps the cases short.
TEST(XqOperatorsTest, TheBudgetCountsWhatIsHeld) {
  const uint64_t before = SetXqEvalValueBudget(10000);
  const std::string stopped = "!8 XQuery evaluation stopped: it builds more than 10000 values";
  RunCases({
      {"count(1 to 10000)", "10000"},
      {"count(1 to 10001)", stopped.c_str()},
      // 60,000 range values built, one range of 300 held at a time.
      {"count(for $i in 1 to 200 where (some $x in (1 to 300) satisfies $x = 0) = false() "
       "return $i)",
       "200"},
      {"count(for $i in 1 to 7 return count(1 to 9000))", "7"},
      {"count(for $i in 1 to 5 return count((1 to 3000) union (1 to 3000)))", "5"},
      {"count(for $i in 1 to 7 return count((1 to 2000) intersect (1 to 2000)))", "7"},
      {"count(for $i in 1 to 7 return count((1 to 2000) except (1 to 1000)))", "7"},
      // Held at once: the result grows past the budget, or the rows do, or
      // one sequence gathers more than it.
      {"count(for $i in 1 to 30 return (1 to 400))", stopped.c_str()},
      {"count(for $i in 1 to 100, $j in 1 to 100 return 1)", stopped.c_str()},
      {"count((1 to 4000, 1 to 4000, 1 to 4000))", stopped.c_str()},
      {"count((1 to 3000) intersect (1 to 3000))", stopped.c_str()},
      {"count(for $i in 1 to 2 return 1 to 3000)", "6000"},
      {"count(for $i in 1 to 10 return count(1 to 9000))",
       "!8 XQuery evaluation stopped: it builds more than 80000 values"},
  });
  SetXqEvalValueBudget(before);
}

// The cache offer, timed by the test's clock. The catalog planner is the
// one to allow caching; its stand-in marks the evaluation cacheable and
// lets the clock move on by the time it is told.
struct CacheRecord {
  static inline uint64_t now = 0;
  static inline std::vector<std::string> stored;
  static inline BmObject* cached = nullptr;
  static uint64_t Ticks() { return now; }
  static void Store(const BmStr& text, uint64_t, BmObject* result, uint64_t) {
    stored.push_back(std::string(text.Text()) + "=" + xqeval::SequenceText(result));
  }
  static bool Lookup(const BmStr& text, BmObject** out) {
    if (cached == nullptr || std::string(text.Text()) != "cached") return false;
    cached->AddRef();
    *out = cached;
    return true;
  }
};

// A non-array sequence: no direct access.
class WalkOnlySeq : public BmObject {
 public:
  BmStr GetClassName() const override { return BmStr::FromText("WalkOnlySeq"); }
  int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override {
    if (position != 0) return 4;
    out->SetInteger(9);
    *next = 1;
    return 0;
  }
};

class PlannedContext : public XqEvalContext {
 public:
  uint64_t took = 0;
  bool walkOnly = false;

 protected:
  int EvalCatalogFlwor(XqNode*, XmElem*, BmVariant* out) override {
    cacheable = 1;
    CacheRecord::now += took;
    if (walkOnly) {
      out->SetObject(new WalkOnlySeq());
      return 0;
    }
    JsArray* array = JsArray::CreateWithElement(IntValue(1));
    out->SetObject(array);
    return 0;
  }
};

class XqResultCacheOfferTest : public testing::Test {
 protected:
  void SetUp() override {
    XqResultCacheHooks& hooks = GetXqResultCacheHooks();
    hooks.ticks = &CacheRecord::Ticks;
    hooks.store = &CacheRecord::Store;
    hooks.lookup = &CacheRecord::Lookup;
    CacheRecord::now = 1000;
    CacheRecord::stored.clear();
  }
  void TearDown() override { GetXqResultCacheHooks() = XqResultCacheHooks(); }

  std::string Evaluate(const char* text, uint64_t took, bool walk_only = false) {
    PlannedContext context;
    context.took = took;
    context.walkOnly = walk_only;
    XqNode flwor(kXqCatalogFlwor);
    BmObject* result = nullptr;
    int status = context.Evaluate(BmStr::FromText(text), &flwor, &result);
    if (status != 0) return xqeval::Failure(status);
    std::string out = xqeval::SequenceText(result);
    result->Release();
    return out;
  }
};

TEST_F(XqResultCacheOfferTest, SlowCacheableDirectResultsAreOffered) {
  EXPECT_EQ(Evaluate("slow", 1500), "1");
  EXPECT_EQ(Evaluate("fast", 1499), "1");
  EXPECT_EQ(Evaluate("walk", 5000, true), "9");
  EXPECT_EQ(Evaluate("", 5000), "1");
  EXPECT_EQ(CacheRecord::stored, std::vector<std::string>{"slow=1"});
  // Without the planner's consent nothing is offered, however slow.
  CacheRecord::now = 0;
  EXPECT_EQ(xqeval::Run("1 to 2"), "1,2");
  EXPECT_EQ(CacheRecord::stored.size(), 1u);
}

TEST_F(XqResultCacheOfferTest, AHitIsTheCachedObjectItself) {
  JsArray* cached = JsArray::CreateWithElement(IntValue(42));
  CacheRecord::cached = cached;
  XqEvalContext context;
  XqNode never(kXqElementCtor);  // would fail if it were evaluated
  BmObject* result = nullptr;
  ASSERT_EQ(context.Evaluate(BmStr::FromText("cached"), &never, &result), 0);
  EXPECT_EQ(result, cached);
  result->Release();
  CacheRecord::cached = nullptr;
  cached->Release();
  // Unset hooks: every lookup misses.
  GetXqResultCacheHooks() = XqResultCacheHooks();
  EXPECT_EQ(xqeval::Run("cached"), "!8 'cached' not defined");
}

}  // namespace
