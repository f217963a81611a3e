/*
 * Checks that starting the script runtime binds global classes once and sets four switches from
 * the settings. Each test loads settings text first and then calls InitScriptRuntime, since the
 * switches take their values during that call. Settings and switches are shared by the whole
 * process, so the fixture resets both after each test.
 */
#include "scriptlib/script_runtime.h"

#include <gtest/gtest.h>

#include <string>

#include "base/name_atom_table.h"
#include "script/js_code_page.h"
#include "script/js_parse_script.h"
#include "script/js_recursion_guard.h"
#include "script/script_harness.h"
#include "scriptlib/js_code_library.h"
#include "util/global_settings.h"

namespace {

class ScriptRuntimeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    GlobalSettings.Clear();
    SetRecursionCheck(false);
    SetAllowGlobalNamesOverride(false);
    SetRefreshSharedDocs(false);
    SetCodePageBracketsStyle(false);
  }
  static void Settings(const char* text) {
    // A fatal failure here leaves only this helper; the calling test goes on.
    ASSERT_EQ(GlobalSettings.ReadHeaderText(text, true, false), 0);
  }
};

TEST_F(ScriptRuntimeTest, StartedTwiceEveryClassIsThereOnce) {
  Settings("");
  ASSERT_EQ(InitScriptRuntime(), 0);
  ASSERT_EQ(InitScriptRuntime(), 0);  // environments made afresh, tables filled again

  for (const char* name : {"Dictionary", "Binary", "Image", "DllWrapper", "ShellEval"}) {
    SCOPED_TRACE(name);
    int bound = 0;
    for (JsVariable* variable : GlobalEnvironment().variables) {
      // Interned names compare as atoms. A missing class counts 0 and one bound again by the
      // second start counts 2.
      if (variable->name == MemberNameTable().InternText(name)) ++bound;
    }
    EXPECT_EQ(bound, 1);
  }
  // Classes of the engine, the class library and the stream members of base
  // working together in one script.
  ScriptHarness harness;
  // The second argument of ObtainByKey is script text, so '"v"' yields v; one key and three
  // written bytes give the 1 and the 3.
  EXPECT_EQ(harness.Run("var d = Dictionary(); d.ObtainByKey('k', '\"v\"');\n"
                        "var b = Binary(); b.WriteStream.WriteStr('xyz');\n"
                        "return d.FindByKey('k') + ' ' + d.length + ' ' + b.Size;"),
            "=> v 1 3\n");
}

TEST_F(ScriptRuntimeTest, SwitchesFollowTheOnOffRule) {
  struct Case {
    const char* settings;
    bool on;
  };
  const char* keys[] = {"RECURSION-CHECK", "ALLOW-GLOBAL-NAMES-OVERRIDE", "REFRESH-SHARED-DOCS",
                        "CODE-PAGE-BRACKETS-STYLE"};
  // Matching is case-sensitive, and a key present with no value counts as on; nullptr leaves the
  // key out altogether.
  const Case cases[] = {{"", true}, {"1", true}, {"true", true},
                        {"TRUE", false}, {"yes", false}, {nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings != nullptr ? c.settings : "(absent)");
    GlobalSettings.Clear();
    std::string text;
    for (const char* key : keys) {
      if (c.settings != nullptr) text += std::string(key) + ": " + c.settings + "\n";
    }
    Settings(text.c_str());
    // The "TRUE" case follows three that turned the switches on, so the start must also turn them
    // off.
    ASSERT_EQ(InitScriptRuntime(), 0);
    EXPECT_EQ(IsRecursionCheckOn(), c.on);
    EXPECT_EQ(AllowGlobalNamesOverride(), c.on);
    EXPECT_EQ(RefreshSharedDocs(), c.on);
    EXPECT_EQ(DefaultCodePageOptions().bracketStyle != 0, c.on);
  }
}

}  // namespace
