// The entry points that run a tree: typed results, expression trees, the
// run environment's lifetime and concurrent runs of one tree.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/raise_error.h"
#include "script/script_console.h"
#include "script_harness.h"

namespace {

// A parsed tree, deleted at scope exit.
class Tree {
 public:
  explicit Tree(const char* text) {
    BmStr source = BmStr::FromText(text);
    status = ParseScript(source, JsSourcePos(), &node);
  }
  ~Tree() { JsSyntaxNode::Delete(node); }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  JsSyntaxNode* operator->() const { return node; }

  int status = 0;
  JsSyntaxNode* node = nullptr;
};

class JsRunTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }
  ScriptHarness harness;
};

TEST_F(JsRunTest, TypedResults) {
  bool flag = false;
  Tree one("return 1;");
  ASSERT_EQ(one.status, 0);
  EXPECT_EQ(one->RunToBool(&harness.env, &flag), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Value is not boolean");
  Tree text_one("return '1';");
  ASSERT_EQ(text_one->RunToBool(&harness.env, &flag), 0);
  EXPECT_TRUE(flag);
  Tree text_other("return 'yes';");
  EXPECT_EQ(text_other->RunToBool(&harness.env, &flag), 3);

  BmObject* object = reinterpret_cast<BmObject*>(1);
  Tree nothing("var a = 5;");
  ASSERT_EQ(nothing->RunToOptObject(&harness.env, &object), 0);
  EXPECT_EQ(object, nullptr);
  Tree zero("return 0;");
  EXPECT_EQ(zero->RunToOptObject(&harness.env, &object), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Code does not return an object");
  Tree array("return [1, 2];");
  ASSERT_EQ(array->RunToObject(&harness.env, &object), 0);
  EXPECT_TRUE(object->IsClass("JsArray"));
  EXPECT_EQ(object->RefCount(), 1);
  object->Release();

  BmStr text;
  Tree null_value("return null;");
  ASSERT_EQ(null_value->RunToStr(&harness.env, &text), 0);
  EXPECT_EQ(text.length, 0u);
  BmVariant scalar;
  Tree string_object("return String('wrapped');");
  ASSERT_EQ(string_object->RunToScalar(&harness.env, &scalar), 0);
  EXPECT_EQ(scalar.kind, kKindString);
  EXPECT_STREQ(scalar.text.Text(), "wrapped");
}

TEST_F(JsRunTest, DeclarationsStayInTheRunEnvironment) {
  Tree declare("var local = 1; assigned = 2;");
  ASSERT_EQ(declare->RunDiscardResult(&harness.env), 0);
  // Both were created in the run's own environment, which is gone.
  EXPECT_EQ(harness.env.FindVariable(MemberNameTable().InternText("local")), nullptr);
  EXPECT_EQ(harness.env.FindVariable(MemberNameTable().InternText("assigned")), nullptr);

  // An expression tree is evaluated in the caller's environment itself.
  Tree expression("made = 7");
  ASSERT_NE(expression.node, nullptr);
  ASSERT_EQ(expression.node->items.count, 0u);
  const JsSyntaxNode* assignment = expression.node;
  ASSERT_EQ(assignment->kind, kNodeAssign);
  BmVariant result;
  ASSERT_EQ(assignment->Run(&harness.env, &result), 0);
  JsVariable* made = harness.env.FindVariable(MemberNameTable().InternText("made"));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->value.integer, 7);
}

// One tree on several threads: each run has its own variables, so the
// counters never mix.
TEST_F(JsRunTest, ThreadsShareATreeNotTheirVariables) {
  Tree tree(
      "var total = 0;"
      "function Add(n) { total = total + n; }"
      "for (var i = 0; i < 2000; i++) Add(seed);"
      "return total;");
  ASSERT_EQ(tree.status, 0);
  constexpr int kThreads = 4;
  std::vector<int64_t> totals(kThreads, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      JsEnvironment env;
      if (env.Init(&GlobalEnvironment()) != 0) return;
      BmVariant seed;
      seed.SetInteger(t + 1);
      if (env.AddVariable(MemberNameTable().InternText("seed"), seed, 0) != 0) return;
      BmVariant result;
      if (tree->Run(&env, &result) == 0 && result.kind == kKindInteger) totals[t] = result.integer;
      ClearThreadError();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(totals[t], 2000 * (t + 1)) << "thread " << t;
}

}  // namespace

namespace {

// The console's entry points: the argument of a named call is a value, so
// script text in it is never run.
TEST_F(JsRunTest, ConsoleEntryPoints) {
  EXPECT_EQ(EvalScriptInGlobal("var a = 1; return a;"), 0);
  EXPECT_EQ(EvalScriptInGlobal("nope();"), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "nope() not defined");
  EXPECT_EQ(EvalScriptInGlobal("return ("), 8);

  EXPECT_EQ(CallScriptFunctionWithText("Math.abs", "') + boom('"), 3);  // a text is no number
  EXPECT_EQ(CallScriptFunctionWithText("String", "x'); boom('"), 0);
  EXPECT_EQ(CallScriptFunctionWithText("Missing.Fn", "x"), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Missing not defined");
}

}  // namespace
