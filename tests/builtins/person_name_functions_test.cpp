// Person and organisation names in a UTF-8 application, where the code
// page 1251 ending rules never match; the windows-1251 rules run in the
// real program (builtin_program_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "builtins_fixture.h"
#include "script/script_harness.h"

namespace {

// Runs the name functions with Cyrillic text in UTF-8 and compares the start of the output, then
// checks which functions a restricted script can see. No ending rule matches here, so the expected
// values show what is left without one: an unknown gender is null, and a surname keeps its form.
class PersonNameFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  ScriptHarness harness_;
};

TEST_F(PersonNameFunctionsTest, Utf8TextsPassUnmatched) {
  // 'ПЕТРОВА' changes in letter case but isn't declined, and initials are still cut by character,
  // not by byte. Both hold without the ending rules.
  const std::pair<std::string, std::string> cases[] = {
      {"return OrgDispName('ООО «Ромашка»')", "=> ООО «Ромашка»\n"},
      {"return PersonGender('Иванова', 'Мария', 'Ивановна') === null", "=> true\n"},
      {"return PersonModLastname('ПЕТРОВА', 1, 3)", "=> Петрова\n"},
      {"return PersonShortName('Иванов', 'Иван', 'Петрович')", "=> Иванов И.П.\n"},
      {"return PersonShortName('Иванов')", "!! status 16\n"},
      {"return PersonModLastname('Иванов', 0)", "!! status 16\n"},
      {"return OrgDispName()", "!! status 16\n"},
  };
  for (const auto& [script, expected] : cases) {
    SCOPED_TRACE(script);
    const std::string out = harness_.Run(script);
    // Compares as many bytes as were expected, so a failure may carry any message after its
    // status.
    EXPECT_EQ(out.substr(0, expected.size()), expected);
  }
}

TEST_F(PersonNameFunctionsTest, SafeScriptsReachTheDatesButNotTheNames) {
  ScriptHarness safe(true);
  EXPECT_EQ(safe.Run("return (StrDate != null) + ' ' + (DateDiff != null)"), "=> true true\n");
  // The names are called without arguments on purpose: "not defined" in place of a
  // missing-argument status shows that the lookup itself fails.
  for (const char* name : {"GetLocalTimeZone", "PersonGender", "OrgDispName"}) {
    const std::string out = safe.Run(std::string("return ") + name + "()");
    EXPECT_EQ(out.rfind("!! status 8\n" + std::string(name) + "() not defined", 0), 0u) << out;
  }
}

}  // namespace
