// The global properties read through the real engine, in Global and Safe
// scripts.
#include "builtins/global_properties.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <string>

#include "builtins_fixture.h"
#include "script/script_harness.h"
#include "support/command_peer.h"

namespace {

// Runs short scripts through a ScriptHarness and checks the full text that comes back. A returned
// value reads "=> value" and a failure starts with "!! status" and a number. The table test covers
// Global and Safe scripts by handing its flag to the harness. The next test uses two harnesses in
// a row to tell state that outlives one script from objects made anew on each read.
class GlobalPropertiesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
};

TEST_F(GlobalPropertiesTest, PropertiesAnswerInTheirEnvironments) {
  struct Case {
    const char* script;
    bool safe;
    const char* pattern;  // the whole output, as a regular expression
  };
  const Case cases[] = {
      {"return CurDate", false, "=> \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\n"},
      {"return CurDate", true, "=> \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\n"},
      {"var m = CurDateMilliseconds; return m >= 0 && m <= 999", true, "=> true\n"},
      {"return System.IsX64 + ' ' + System.ClientMajorVersion", false, "=> true 1\n"},
      {"return System.CombVersion > 0", false, "=> true\n"},
      {"return System != null", true, "!! status 8\nSystem not defined[^]*"},
      {"return AppCharset != null", true, "!! status 8\nAppCharset not defined[^]*"},
      {"return AppCharset", false, "=> utf-8\n"},
      {"return TAPI", false, "!! status 8\nAvailable only on Windows platform[^]*"},
      {"return AppLocalStorage", false, "!! status 3\n[^]*"},
      {"return SysAuthLib", false, "!! status 3\n[^]*"},
      {"return UiBuilder.UiTemplates.length", false, "=> 0\n"},
      {"return UiBuilder", true, "!! status 8\nUiBuilder not defined[^]*"},
      {"var f = SystemLocaleInfo.FirstDayOfWeek; return f >= 0 && f <= 6", false, "=> true\n"},
      // A variable is found before a property of its name.
      {"var CurDate = 5; return CurDate", true, "=> 5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script) + (c.safe ? " (Safe)" : " (Global)"));
    // A harness for each case keeps a variable declared by one script from answering a name in
    // another.
    ScriptHarness harness(c.safe);
    std::string out = harness.Run(c.script);
    // regex_match has to cover the whole output, so the failure patterns end in [^]*, which also
    // runs across line breaks where a dot would stop.
    EXPECT_TRUE(std::regex_match(out, std::regex(c.pattern))) << out;
  }
}

TEST_F(GlobalPropertiesTest, SystemIsOneSharedObjectAndLocaleInfoIsNewEachTime) {
  ScriptHarness first;
  // The 9 is written to the object held in a. The second read of SystemLocaleInfo must not show
  // it, and 9 lies outside the 0 to 6 accepted above, so it can't be a real setting.
  EXPECT_EQ(first.Run("System.Mark = 'set by one script'; "
                      "var a = SystemLocaleInfo; a.FirstDayOfWeek = 9; "
                      "return SystemLocaleInfo.FirstDayOfWeek != 9"),
            "=> true\n");
  ScriptHarness next;
  EXPECT_EQ(next.Run("return System.Mark"), "=> set by one script\n");
}

TEST_F(GlobalPropertiesTest, ComputerNameIsTheShortHostNameInUpperCase) {
  std::string expected = RunCommand("hostname -s");
  std::transform(expected.begin(), expected.end(), expected.begin(),
                 [](unsigned char c) { return static_cast<char>(toupper(c)); });
  // Cuts the name to 15 characters, so one of 18 loses its last three. The min matters for shorter
  // names, which resize would otherwise pad with null characters.
  expected.resize(std::min<size_t>(expected.size(), 15));
  ScriptHarness harness;
  EXPECT_EQ(harness.Run("return System.ComputerName"), "=> " + expected + "\n");
}

}  // namespace
