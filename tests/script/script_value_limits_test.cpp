// Script values at their limits: indexes and sizes that cannot be held fail
// with a clear error before anything is allocated or written, and the script
// that asked can go on.
#include <gtest/gtest.h>

#include <string>

#include "script_harness.h"

namespace {

class ScriptValueLimitsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }

  // The run's text with only the failure's first two lines kept.
  static std::string Outcome(ScriptHarness& harness, const std::string& script) {
    std::string out = harness.Run(script);
    if (out.rfind("!! ", 0) != 0) return out;
    size_t first = out.find('\n');
    size_t second = out.find('\n', first + 1);
    return out.substr(0, second);
  }
};

TEST_F(ScriptValueLimitsTest, IndexesAndSizesBeyondWhatCanBeHeld) {
  struct Case {
    const char* script;
    const char* expected;
  };
  const Case cases[] = {
      {"var a = [1]; a[-1] = 5; return a.length;", "!! status 8\nIndex is out of range"},
      {"var a = []; a[4611686018427387904] = 1;", "!! status 8\nIndex is out of range"},
      {"var a = []; a[9223372036854775807] = 1;", "!! status 8\nIndex is out of range"},
      {"var a = []; a[100000000] = 1;", "!! status 8\nIndex is out of range"},
      {"var a = [1, 2]; a[5] = 3; return a.length + ' ' + a[5] + ' ' + a[3];",
       "=> 6 3 undefined\n"},
      {"var x = 'x'; return x.repeat(1e12).length;", "!! status 5\nMemory full"},
      {"var x = 'xy'; return x.repeat(4611686018427387904).length;", "!! status 5\nMemory full"},
      {"var x = 'ab'; return x.repeat(3);", "=> ababab\n"},
  };
  ScriptHarness harness;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(Outcome(harness, c.script), c.expected);
  }
}

TEST_F(ScriptValueLimitsTest, ValuesNestedFarDeeperThanTheStackFreeFlat) {
  ScriptHarness harness;
  EXPECT_EQ(harness.Run("var a = [], o = {}, m = [], p, i;\n"
                        "for (i = 0; i < 300000; i++) { a = [a]; }\n"
                        "for (i = 0; i < 300000; i++) { p = {}; p.c = o; o = p; }\n"
                        "for (i = 0; i < 300000; i++) { p = {}; p.x = [m]; m = p; }\n"
                        "a = null; o = null; m = null; p = null; return 'freed';"),
            "=> freed\n");
}

}  // namespace
