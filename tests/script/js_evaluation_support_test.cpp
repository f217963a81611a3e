// Truth values, the recursion guard and the ActiveThread binding.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "script/js_active_thread.h"
#include "script/js_environment.h"
#include "script/js_recursion_guard.h"
#include "script/js_syntax_node.h"
#include "script/script_value_util.h"
#include "script/stack_thread.h"

namespace {

// Objects are compared by the value they carry, and the holders keep them alive until the loop is
// done.
TEST(TruthValueTest, IsTrue) {
  DateTime date = DateTime::Make(2024, 1, 1);
  BmVariant date_value;
  date_value.SetDate(date);
  Owned<ValueObject> text_object(new ValueObject(StrValue("x")));
  Owned<ValueObject> empty_object(new ValueObject(StrValue("")));
  Owned<JsObject> plain(JsObject::New());
  // These rules differ from standard JavaScript, where NaN is false and every object is true. Here
  // NaN is true, and an object follows its value: one holding "x" is true, while one holding an
  // empty text and a plain object are false. Among texts just the empty one is false, so "0" and "
  // " are true.
  struct Case {
    const char* name;
    BmVariant value;
    bool expected;
  } cases[] = {
      {"empty text", StrValue(""), false},
      {"0", IntValue(0), false},
      {"0.0", RealValue(0.0), false},
      {"-0.0", RealValue(-0.0), false},
      {"null", NullValue(), false},
      {"undefined", BmVariant(), false},
      {"false", BoolValue(false), false},
      {"text 0", StrValue("0"), true},
      {"text blank", StrValue(" "), true},
      {"1", IntValue(1), true},
      {"-0.5", RealValue(-0.5), true},
      {"NaN", RealValue(NAN), true},
      {"date", date_value, true},
      {"object with text value", ObjectValue(text_object.get()), true},
      {"object with empty value", ObjectValue(empty_object.get()), false},
      {"plain object", ObjectValue(plain.get()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.IsTrue(), c.expected);
  }
}

// Host messages written during a test.
std::vector<std::string>& HostMessages() {
  static std::vector<std::string> messages;
  return messages;
}

// Turns the recursion check on and collects host messages in a list for each test. The console
// hook and output mode are process-wide, so their old values are saved and put back; the check
// itself is left off.
class RecursionGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetRecursionCheck(true);
    HostMessages().clear();
    saved_console_ = GetRuntimeHooks().write_console_message;
    // The hook is a plain function pointer, so the lambda cannot capture the fixture and reaches
    // the list through HostMessages instead.
    GetRuntimeHooks().write_console_message = [](const char* text) {
      HostMessages().push_back(text);
    };
    saved_mode_ = HostOutputMode.load();
    HostOutputMode.store(2);
  }
  void TearDown() override {
    SetRecursionCheck(false);
    GetRuntimeHooks().write_console_message = saved_console_;
    HostOutputMode.store(saved_mode_);
  }

 private:
  void (*saved_console_)(const char*) = nullptr;
  int saved_mode_ = 2;
};

// A script call that recurses without end: each level enters the guard,
// uses some stack and calls itself; the failure unwinds every level.
int Recurse(const JsSyntaxNode* node, uint64_t* depth) {
  // A refused level was not counted, so it returns without the decrement that an admitted level
  // owes.
  if (int status = RecursionCountIncrement(node)) return status;
  volatile char frame[512];
  frame[0] = static_cast<char>(*depth);
  ++*depth;
  int status = Recurse(node, depth);
  RecursionCountDecrement();
  // Reading the volatile frame after the call keeps it in use during the recursion, so the call
  // cannot become a loop that needs no stack. The term adds 0 to the status.
  return status + frame[0] * 0;
}

TEST_F(RecursionGuardTest, CheckOnStopsAt300WithThePositionAndUnwindsToZero) {
  JsSyntaxNode call(kNodePath, JsSourcePos{UrlNameTable().InternText("/lib/loop.js"), 6});
  uint64_t depth = 0;
  ASSERT_EQ(Recurse(&call, &depth), 8);
  // Admitted levels alone add to depth: with a limit of 300, the 301st call is the one refused.
  EXPECT_EQ(depth, kRecursionLimit);
  std::string message = LastMessage();
  EXPECT_EQ(message.rfind("Maximal recursion level exceeded\n", 0), 0u) << message;
  EXPECT_NE(message.find("loop.js"), std::string::npos) << message;
  EXPECT_NE(message.find('7'), std::string::npos) << message;  // line 7, counted from 1
  EXPECT_EQ(message.back(), '\n');
  EXPECT_EQ(GetRecursionCount(), 0u);
  EXPECT_TRUE(HostMessages().empty());
}

TEST_F(RecursionGuardTest, WithoutNodeTheMessageHasNoPosition) {
  for (uint32_t i = 0; i < kRecursionLimit; ++i) ASSERT_EQ(RecursionCountIncrement(nullptr), 0);
  EXPECT_EQ(RecursionCountIncrement(nullptr), 8);
  EXPECT_EQ(LastMessage(), "Maximal recursion level exceeded");
  EXPECT_EQ(GetRecursionCount(), kRecursionLimit);  // a refusal changes nothing
  // One decrement for each admitted level and none for the refused call; one more would write a
  // host message.
  for (uint32_t i = 0; i < kRecursionLimit; ++i) RecursionCountDecrement();
  EXPECT_EQ(GetRecursionCount(), 0u);
}

TEST_F(RecursionGuardTest, UnmatchedDecrementWritesOneHostMessage) {
  RecursionCountDecrement();
  // The count stays at 0 instead of going below it.
  EXPECT_EQ(GetRecursionCount(), 0u);
  EXPECT_EQ(HostMessages(), std::vector<std::string>{"Invalid RecursionCountDecrement()"});
}

TEST_F(RecursionGuardTest, CheckOffCountsNothing) {
  SetRecursionCheck(false);
  for (uint32_t i = 0; i < 2 * kRecursionLimit; ++i) {
    ASSERT_EQ(RecursionCountIncrement(nullptr), 0);
  }
  EXPECT_EQ(GetRecursionCount(), 0u);
  // With the check off, a decrement at 0 is silent, unlike in the test above.
  RecursionCountDecrement();
  EXPECT_TRUE(HostMessages().empty());
}

TEST_F(RecursionGuardTest, CheckOffStillEndsEndlessRecursionBeforeTheStackDoes) {
  SetRecursionCheck(false);
  // Stacks of 1 MiB and 8 MiB show that the guard goes by the size of the stack it runs on, not by
  // one fixed depth.
  for (size_t stack : {size_t{1} << 20, size_t{8} << 20}) {
    SCOPED_TRACE(stack);
    int status = 0;
    uint64_t depth = 0;
    std::string message;
    RunOnStack(stack, [&] {
      status = Recurse(nullptr, &depth);
      message = LastMessage();
    });
    EXPECT_EQ(status, 8);
    EXPECT_EQ(message, "Maximal recursion level exceeded");
    EXPECT_GT(depth, kRecursionLimit);  // limited by the stack, not by the count
  }
}

TEST_F(RecursionGuardTest, TheStackLimitAlsoHoldsWithTheCheckOn) {
  // A stack too small for 300 levels of this size.
  int status = 0;
  uint64_t depth = 0;
  auto deep = [&] {
    // A lambda cannot name itself, so the recursion goes through a std::function captured by
    // reference.
    std::function<int(int)> level = [&](int n) -> int {
      if (int s = RecursionCountIncrement(nullptr)) return s;
      volatile char frame[4096];
      frame[0] = static_cast<char>(n);
      ++depth;
      int s = level(n + 1);
      RecursionCountDecrement();
      return s + frame[0] * 0;
    };
    status = level(0);
  };
  // 300 frames of 4096 bytes would need 1,228,800 bytes, but the stack has 524,288, room for fewer
  // than 128 levels. The stack limit must therefore act before the count does.
  RunOnStack(size_t{512} << 10, deep);
  EXPECT_EQ(status, 8);
  EXPECT_LT(depth, kRecursionLimit);
}

TEST(ActiveThreadTest, BindsFromSourceOrFactory) {
  // Static, so that the factory lambda can count without capturing anything.
  static std::atomic<int> made{0};
  SetCodeThreadFactory([](BmObject*) -> BmObject* {
    ++made;
    return JsObject::New();
  });
  JsEnvironment root;
  ASSERT_EQ(root.Init(nullptr), 0);
  // Without a target the call fails before the factory runs, as the count of 1 after the next call
  // shows.
  EXPECT_EQ(BindActiveThread(nullptr, nullptr), 4);
  ASSERT_EQ(BindActiveThread(nullptr, &root), 0);
  EXPECT_EQ(made.load(), 1);
  JsVariable* bound = root.FindVariable(ActiveThreadAtom());
  ASSERT_NE(bound, nullptr);
  ASSERT_EQ(bound->value.kind, kKindObject);
  EXPECT_EQ(bound->value.object->RefCount(), 1);  // the environment's only

  JsEnvironment child;
  ASSERT_EQ(child.Init(&root), 0);
  // Given a source, the binding shares the source's object and makes no new one, so made stays at
  // 1.
  ASSERT_EQ(BindActiveThread(&root, &child), 0);
  EXPECT_EQ(child.variables[0]->value.object, bound->value.object);  // shared
  EXPECT_EQ(made.load(), 1);

  // Only the source's own variables count, not its parents'.
  JsEnvironment grandchild;
  ASSERT_EQ(grandchild.Init(&child), 0);
  JsEnvironment without;
  ASSERT_EQ(without.Init(&root), 0);
  // The source's parent root does hold a binding, yet the call fails and leaves the target without
  // variables.
  EXPECT_EQ(BindActiveThread(&without, &grandchild), 4);
  EXPECT_EQ(grandchild.variables.count, 0u);
  SetCodeThreadFactory(nullptr);
}

TEST(DeleteVariableRangeTest, FreesTheGivenRecords) {
  JsEnvironment env;
  ASSERT_EQ(env.Init(nullptr), 0);
  for (const char* name : {"a", "b", "c", "d"}) {
    ASSERT_EQ(env.AddVariable(AtomOf(name), StrValue(name), 0), 0);
  }
  // Frees the records of b and c but neither closes the gap nor shortens the list; that is left to
  // the caller.
  JsEnvironment::DeleteVariableRange(&env.variables, 1, 2);
  // The record of d now stands in slots 1 and 3. Cutting the list to 2 drops the second mention,
  // so the environment frees d once.
  env.variables[1] = env.variables[3];
  ASSERT_EQ(env.variables.SetCount(2), 0);
  EXPECT_EQ(TextOf(env.FindVariable(AtomOf("d"))->value.text), "d");
  EXPECT_EQ(env.FindVariable(AtomOf("b")), nullptr);
}

}  // namespace
