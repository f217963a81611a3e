// A call of a few arguments evaluates them straight into its callee's
// frame before it knows the callee. Each case leaves that road with an
// object argument already held (an argument that throws, a name with no
// script function, a native, the recursion limit) and then checks the
// object's count: a reference dropped twice or never shows there, and a
// record left holding a value shows in the next call that takes the same
// frame.
#include <gtest/gtest.h>

#include <string>

#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "script/js_recursion_guard.h"
#include "script/script_harness.h"

namespace {

class HeldProbe : public BmObject {
 public:
  BmStr GetClassName() const override { return BmStr::FromText("HeldProbe"); }
};

// Runs script with `o` bound to probe in the harness's frame; the output,
// and probe's count afterwards (the test's and the variable's: 2).
std::string RunWithHeldProbe(HeldProbe* probe, const std::string& script, int* count) {
  ScriptHarness harness;
  BmVariant value;
  value.SetObject(probe);
  EXPECT_EQ(harness.env.AddVariable(MemberNameTable().InternText("o"), value, 0), 0);
  value.SetUndefined();  // the variable holds its own reference
  const std::string out = harness.Run(
      "function take(a, b) { return b; }\n"
      "function fail() { throw 'x'; }\n" +
      script);
  *count = probe->RefCount();
  return out;
}

struct HeldExitCase {
  const char* name;
  const char* script;
  const char* expected;
};

TEST(JsHeldCallExitTest, ObjectArgumentsKeepTheirCountOnEveryWayOut) {
  const HeldExitCase cases[] = {
      {"an argument after the object throws",
       "var r = ''; try { take(o, fail()); } catch (e) { r = 'caught'; }\n"
       "print(r + ',' + take(o, 1));",
       "caught,1\n"},
      {"a name that holds no function, and a name without a variable",
       "var notf = 5; var r = '';\n"
       "try { notf(o, 1); } catch (e) { r += 'not'; }\n"
       "try { nothing(o, 1); } catch (e) { r += ',missing'; }\n"
       "print(r + ',' + take(o, 4));",
       "not,missing,4\n"},
      {"a native takes the held arguments as a list",
       "print(o, 1);\n"
       "print(take(o, 6));",
       "\n6\n"},
      {"a function value called through a parameter, then the next call at its depth",
       "function apply(f, x) { return f(x, 2); }\n"
       "function first(a, b) { return a === o; }\n"
       "print(apply(take, o) + ',' + apply(first, o));",
       "2,true\n"},
  };
  for (const HeldExitCase& c : cases) {
    auto* probe = new HeldProbe();
    int count = 0;
    EXPECT_EQ(RunWithHeldProbe(probe, c.script, &count), c.expected) << c.name;
    EXPECT_EQ(count, 2) << c.name;
    probe->Release();
  }
}

// The frame holds twelve records: a function of more parameters takes the
// argument list, whatever the call passes, and the parameters no argument
// fills are undefined on both roads.
TEST(JsHeldCallExitTest, ParameterCountsAroundTheFramesRecords) {
  ScriptHarness harness;
  EXPECT_EQ(harness.Run("function p12(a, b, c, d, e, f, g, h, i, j, k, l) {\n"
                        "  return a + ',' + (l === undefined);\n"
                        "}\n"
                        "function p13(a, b, c, d, e, f, g, h, i, j, k, l, m) {\n"
                        "  return a + ',' + l + ',' + (m === undefined);\n"
                        "}\n"
                        "function none() { return 'none'; }\n"
                        "print(p12(1) + ';' + p13(2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13) + ';' +\n"
                        "      p13(1) + ';' + none(5));"),
            "1,true;2,13,true;1,undefined,true;none\n");
}

TEST(JsHeldCallExitTest, RecursionLimitReleasesTheHeldArguments) {
  SetRecursionCheck(true);
  auto* probe = new HeldProbe();
  int count = 0;
  const std::string out =
      RunWithHeldProbe(probe,
                   "function down(x, n) { return down(x, n + 1); }\n"
                   "var r = ''; try { down(o, 0); } catch (e) { r = 'stopped'; }\n"
                   "print(r + ',' + take(o, 1));",
                   &count);
  SetRecursionCheck(false);
  EXPECT_EQ(out.rfind("stopped,1\n", 0), 0u) << out;
  EXPECT_EQ(count, 2);
  EXPECT_EQ(GetRecursionCount(), 0u);
  probe->Release();
}

}  // namespace
