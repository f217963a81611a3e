// Registry values and keys through the real engine, over key stores in a
// temporary folder (one folder per root, so the two roots of "HKEY_AUTO\"
// stay apart).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtins_fixture.h"
#include "platform/registry_store.h"
#include "script/script_harness.h"
#include "support/temp_dir.h"

namespace {

using platform::RegistryRoot;

struct Case {
  std::string script;
  std::string expected;  // the whole output, or its beginning for a failure
};

class RegistryFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  void SetUp() override {
    for (auto [root, name] : {std::pair{RegistryRoot::kCurrentUser, "user"},
                              std::pair{RegistryRoot::kLocalMachine, "machine"},
                              std::pair{RegistryRoot::kUsers, "users"},
                              std::pair{RegistryRoot::kClassesRoot, "classes"}}) {
      platform::SetRegistryRootFolder(root, (dir_.path() / name).string());
    }
  }
  void TearDown() override { platform::ResetRegistryFolders(); }
  void ExpectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.script);
      const std::string out = harness_.Run(c.script);
      if (c.expected.rfind("!!", 0) == 0) {
        EXPECT_EQ(out.rfind(c.expected, 0), 0u) << out;
      } else {
        EXPECT_EQ(out, c.expected);
      }
    }
  }
  TempDir dir_;
  ScriptHarness harness_;
};

TEST_F(RegistryFunctionsTest, ValuesKeysAndTheAutoRoot) {
  ExpectCases({
      {"SetSysRegStrValue('hkey_local_machine\\\\Soft\\\\App', 'v', 'machine')", ""},
      {"return GetSysRegStrValue('HKEY_LOCAL_MACHINE\\\\Soft\\\\App', 'v')", "=> machine\n"},
      {"SetSysRegStrValue('HKEY_CURRENT_USER\\\\Soft\\\\App', 'v', 'user')", ""},
      {"return GetSysRegStrValue('HKEY_AUTO\\\\Soft\\\\App', 'v')", "=> user\n"},
      {"SetSysRegStrValue('HKEY_AUTO\\\\Soft\\\\App', 'v', 'written')", ""},
      {"return GetSysRegStrValue('HKEY_AUTO\\\\Soft\\\\App', 'v')", "=> written\n"},
      {"return '[' + GetSysRegStrValue('HKEY_CURRENT_USER\\\\Soft\\\\App', 'v') + ']'", "=> []\n"},
      {"return '[' + GetSysRegStrValue('HKEY_LOCAL_MACHINE\\\\No\\\\Such', 'v') + ']'", "=> []\n"},
      {"GetSysRegStrValue('HKLM\\\\x', 'v')", "!! status 8\nUnknown root registry key"},
      {"return SysRegKeyExists('HKEY_LOCAL_MACHINE\\\\Soft') + ' ' +"
       " SysRegKeyExists('HKEY_LOCAL_MACHINE\\\\Nothing') + ' ' + "
       "SysRegKeyExists('HKEY_USERS\\\\')",
       "=> true false true\n"},
      {"return GetSysRegKeyChildNames('HKEY_LOCAL_MACHINE\\\\').join(',')", "=> Soft\n"},
      {"GetSysRegKeyChildNames('HKEY_LOCAL_MACHINE\\\\Nothing')",
       "!! status 8\nRegistry key is not found"},
      {"RemoveEmptySysRegKey('HKEY_LOCAL_MACHINE\\\\Soft')", "!! status 3\n"},
      {"RemoveEmptySysRegKey('HKEY_LOCAL_MACHINE\\\\Soft\\\\App')", ""},
      {"return SysRegKeyExists('HKEY_LOCAL_MACHINE\\\\Soft\\\\App')", "=> false\n"},
      {"SetSysRegStrValue('HKEY_LOCAL_MACHINE\\\\Soft\\\\B', 'v', '1');"
       " RemoveSysRegKey('HKEY_LOCAL_MACHINE\\\\Soft\\\\B');"
       " return SysRegKeyExists('HKEY_LOCAL_MACHINE\\\\Soft\\\\B')",
       "=> false\n"},
      {"GetSysRegStrValue('HKEY_USERS\\\\', 'v', 'a b=1')", "!! status 8\nInvalid argument #3"},
      {"SetSysRegStrValue('HKEY_LOCAL_MACHINE\\\\Soft', 'v')", "!! status 16\n"},
  });
}

TEST_F(RegistryFunctionsTest, ViewsAndTheAutoRootForRemovals) {
  ExpectCases({
      {"SetSysRegStrValue('HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\V', 'x', '32', 'Prefer32View')", ""},
      {"return '[' + GetSysRegStrValue('HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\V', 'x') + ']'",
       "=> []\n"},
      {"return GetSysRegStrValue('HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\V', 'x', 'UseBoth3264Views')",
       "=> 32\n"},
      {"return GetSysRegStrValue('HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\V', 'x',"
       " 'Prefer32View;UseBoth3264Views')",
       "=> 32\n"},
      {"return SysRegKeyExists('HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\V', {UseBoth3264Views: 1})",
       "=> true\n"},
      // Through the pseudo root a removal reaches the user's key and the
      // machine's.
      {"SetSysRegStrValue('HKEY_CURRENT_USER\\\\R', 'v', 'u');"
       " SetSysRegStrValue('HKEY_LOCAL_MACHINE\\\\R', 'v', 'm'); RemoveSysRegKey('HKEY_AUTO\\\\R');"
       " return SysRegKeyExists('HKEY_CURRENT_USER\\\\R') + ' ' + "
       "SysRegKeyExists('HKEY_LOCAL_MACHINE\\\\R')",
       "=> false false\n"},
  });
}

TEST_F(RegistryFunctionsTest, RestrictedCallersAndApplications) {
  const std::string out =
      harness_.Run("ArrayExtract([1], 'GetSysRegStrValue(\"HKEY_USERS\\\\\\\\\", \"v\")')");
  EXPECT_EQ(out.rfind("!! status 21\n", 0), 0u) << out;
}

}  // namespace
