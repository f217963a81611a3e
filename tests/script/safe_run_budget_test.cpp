// The budget of a restricted run: one value stops at "SAFE-VALUE-LIMIT"
// bytes and the run at "SAFE-TIME-LIMIT" milliseconds, each with an error
// that names its setting; code outside such a run is bound by neither.
#include <gtest/gtest.h>

#include <string>

#include "script/js_safe_budget.h"
#include "script_harness.h"
#include "util/global_settings.h"

namespace {

constexpr char kValueRefused[] =
    "!! status 5\nA value of the Safe run would pass SAFE-VALUE-LIMIT";
constexpr char kTimeSpent[] =
    "!! status 8\nThe Safe run took longer than SAFE-TIME-LIMIT allows (300 ms)";

class SafeRunBudgetTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }
  void SetUp() override { Set("SAFE-VALUE-LIMIT", "100000"); }
  void TearDown() override {
    Set("SAFE-VALUE-LIMIT", "");
    Set("SAFE-TIME-LIMIT", "");
  }
  static void Set(const char* name, const char* value) {
    NameValuePair* pair = GlobalSettings.Obtain(name);
    ASSERT_NE(pair, nullptr);
    pair->value = BmStr::FromText(value);
  }
  // The outcome in a Safe run, with a failure cut to its first two lines.
  static std::string Restricted(const std::string& script) {
    ScriptHarness harness(true);
    return FirstLines(harness.Run(script));
  }
  static std::string FirstLines(const std::string& out) {
    if (out.rfind("!! ", 0) != 0) return out;
    const size_t first = out.find('\n');
    return out.substr(0, out.find('\n', first + 1));
  }
};

// What the language builds by itself: texts joined in every form the
// engine has a road for, arrays grown by push or by index, a text written
// by joining an array. Each stops with the limit's error in a Safe run and
// runs to its end in a Global one.
TEST_F(SafeRunBudgetTest, ValuesStopAtTheLimitInSafeRunsOnly) {
  struct Case {
    const char* script;
    const char* global;
  };
  const Case cases[] = {
      {"var s = 'x'; for (var i = 0; i < 20; i++) s = s + s; return s.length;", "=> 1048576\n"},
      {"var s = 'x'; for (var i = 0; i < 20; i++) s += s; return s.length;", "=> 1048576\n"},
      {"var p = 'abcdefgh', s = ''; p = p.repeat(1000); for (var i = 0; i < 30; i++) s += p;"
       " return s.length;",
       "=> 240000\n"},
      {"var s = 'x', t; for (var i = 0; i < 20; i++) { t = s + '-' + s + '.'; s = t; }"
       " return s.length > 1000000;",
       "=> true\n"},
      {"var t = 'ab'; return t.repeat(100000).length;", "=> 200000\n"},
      {"var a = []; for (var i = 0; i < 200000; i++) a.push('t' + i); return a.length;",
       "=> 200000\n"},
      {"var a = []; a[200000] = 1; return a.length;", "=> 200001\n"},
      {"var a = [], i; for (i = 0; i < 5000; i++) a.push('abcdefghijklmnopqrstuvwxyz');"
       " return a.join('').length;",
       "=> 130000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(Restricted(c.script), kValueRefused);
    ScriptHarness global;
    EXPECT_EQ(global.Run(c.script), c.global);
  }
}

// Below the limit a Safe run builds as before; a refused value is an
// error like any other that the run may catch and go on from; the limit
// goes with the run, so the same thread builds freely afterwards.
TEST_F(SafeRunBudgetTest, RefusalIsAnOrdinaryErrorOfTheRunAlone) {
  EXPECT_EQ(Restricted("var t = 'ab', s = t.repeat(40000), u = s + t.repeat(9999) + 'x';"
                       " return u.length;"),
            "=> 99999\n");
  EXPECT_EQ(Restricted("var t = 'ab', r; try { r = t.repeat(60000).length; } catch (e) { r = 'caught'; }"
                       " return r + ' ' + t.repeat(3);"),
            "=> caught ababab\n");
  ScriptHarness global;
  EXPECT_EQ(global.Run("var t = 'ab'; return t.repeat(60000).length;"), "=> 120000\n");
  EXPECT_EQ(ThreadBufferLimit(), kMaxBufferBytes);
}

// Code that never ends, whether it loops (each kind of loop, compiled or
// walked) or only calls: the run fails once its time is spent, and no try
// block of its own can hold the failure or start the work again.
TEST_F(SafeRunBudgetTest, RunsThatNeverEndStopWhenTheirTimeIsSpent) {
  Set("SAFE-TIME-LIMIT", "300");
  const char* const scripts[] = {
      "while (true) { }",
      "for (;;) { }",
      "do { } while (1);",
      "for (var i = 0; i < 1e15; i++) { }",
      "var n = 0; while (true) { n++; }",
      "var o = [1, 2], k; for (k in o) { while (true) { } }",
      "function f(n) { if (n > 0) { f(n - 1); f(n - 1); } } f(80);",
      "function f(x) { for (;;) { } } f(1);",
      "while (true) { try { while (true) { } } catch (e) { } }",
      "function g() { try { while (true) { } } catch (e) { g(); } } g();",
      "var e1; try { for (;;) { } } catch (e) { e1 = e; } while (true) { }",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    EXPECT_EQ(Restricted(script), kTimeSpent);
  }
  // The budget ends with its run: a Global run on the thread is unbounded.
  ScriptHarness global;
  EXPECT_EQ(global.Run("var n = 0; for (var i = 0; i < 100000; i++) n++; return n;"),
            "=> 100000\n");
  EXPECT_FALSE(SafeBudgetSpent());
}

}  // namespace
