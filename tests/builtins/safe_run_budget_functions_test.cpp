// The budget of restricted runs through the built-ins that start them
// (SafeEval, field expressions of the array walks) and through the
// built-ins that write what such a run built (EncodeJson): a value that
// would pass "SAFE-VALUE-LIMIT" and a run that passes "SAFE-TIME-LIMIT"
// or is asked to stop end in an error, the caller goes on.
#include <gtest/gtest.h>

#include <string>

#include "builtins_fixture.h"
#include "util/global_settings.h"

namespace {

class SafeRunBudgetFunctionsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  void TearDown() override {
    Set("SAFE-VALUE-LIMIT", "");
    Set("SAFE-TIME-LIMIT", "");
  }
  static void Set(const char* name, const char* value) {
    NameValuePair* pair = GlobalSettings.Obtain(name);
    ASSERT_NE(pair, nullptr);
    pair->value = BmStr::FromText(value);
  }
  // A value that holds one array 2^doublings times over, as one expression.
  static std::string Doubled(int doublings) {
    std::string text = "(a = [1]";
    for (int i = 0; i < doublings; ++i) text += ", a = [a, a]";
    return text + ")";
  }
  static std::string Outcome(const std::string& script) {
    ScriptHarness harness;
    std::string out = harness.Run(script);
    if (out.rfind("!! ", 0) != 0) return out;
    const size_t first = out.find('\n');
    return out.substr(0, out.find('\n', first + 1));
  }
};

// A short expression whose JSON text doubles with each step: refused once
// the text reaches the limit in a restricted field expression (its caller
// then goes on); the page's own code writes the same value whole.
TEST_F(SafeRunBudgetFunctionsTest, JsonOfASelfRepeatingValueStopsAtTheLimit) {
  Set("SAFE-VALUE-LIMIT", "1000000");
  const std::string big = "StrLen(EncodeJson(" + Doubled(25) + "))";
  const std::string small = "StrLen(EncodeJson(" + Doubled(3) + "))";
  const char refused[] = "!! status 5\nA value of the Safe run would pass SAFE-VALUE-LIMIT";
  EXPECT_EQ(Outcome("var a; return " + small), "=> 45\n");
  EXPECT_EQ(Outcome("return ArrayExtract([1], '" + small + "')[0]"), "=> 45\n");
  EXPECT_EQ(Outcome("return ArrayExtract([1], '" + big + "')[0]"), refused);
  EXPECT_EQ(Outcome("var r; try { ArrayExtract([1], '" + big +
                    "'); } catch (e) { r = 'went on'; } return r;"),
            "=> went on\n");
  EXPECT_EQ(Outcome("var a; return StrLen(EncodeJson(" + Doubled(17) + "))"), "=> 786429\n");
}

// A Safe run that never ends: its time budget ends it, and so does a stop
// request of its thread long before that budget is spent.
TEST_F(SafeRunBudgetFunctionsTest, SpinningSafeRunEndsAtItsBudgetOrAtAStopRequest) {
  Set("SAFE-TIME-LIMIT", "200");
  EXPECT_EQ(Outcome("return SafeEval('while (true) { }')"),
            "!! status 8\nThe Safe run took longer than SAFE-TIME-LIMIT allows (200 ms)");
  EXPECT_EQ(Outcome("var r; try { SafeEval('for (;;) { }'); } catch (e) { r = 'went on'; }"
                    " return r + ' ' + SafeEval('1 + 1');"),
            "=> went on 2\n");

  Set("SAFE-TIME-LIMIT", "3600000");
  auto* thread = new ScriptThread("SafeEval('while (true) { }')");
  ASSERT_EQ(thread->Start(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  thread->RequestStop();
  ASSERT_TRUE(WaitDone(*thread));
  EXPECT_EQ(thread->out.rfind("!! status 2\n", 0), 0u) << thread->out;
  thread->Release();
}

}  // namespace
