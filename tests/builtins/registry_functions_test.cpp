// Registry values and keys through the real engine, over key stores in a
// temporary folder (one folder per root, so the two roots of "HKEY_AUTO\"
// stay apart).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtins_fixture.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/bm_error_info.h"
#include "base/thread_error.h"
#include "host/reg_key.h"
#include "platform/registry_store.h"
#include "script/script_harness.h"
#include "support/temp_dir.h"

namespace {

using platform::RegistryRoot;

// Script snippets run through harness_ while four registry roots point at subfolders of dir_, so
// no real registry data is read or written. GoogleTest builds a new fixture object for each test:
// keys written by one test are not visible to the next, whereas scripts within one test share the
// same stores and may build on each other.
class RegistryFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  void SetUp() override {
    // HKEY_AUTO gets no folder of its own; the tests below show it working on the user and machine
    // stores set here.
    for (auto [root, name] : {std::pair{RegistryRoot::kCurrentUser, "user"},
                              std::pair{RegistryRoot::kLocalMachine, "machine"},
                              std::pair{RegistryRoot::kUsers, "users"},
                              std::pair{RegistryRoot::kClassesRoot, "classes"}}) {
      platform::SetRegistryRootFolder(root, (dir_.path() / name).string());
    }
  }
  // The root folders are set through free functions and not held by this object, so they are reset
  // here, before the destructor of dir_ runs.
  void TearDown() override { platform::ResetRegistryFolders(); }
  // Rows run in order against the same stores, so a row may depend on keys left by earlier ones;
  // reordering or removing a row can change later answers. A mismatch does not stop the loop, so
  // one failed write can show up as several failures, and the trace names the script of each.
  void ExpectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.script);
      const std::string out = harness_.Run(c.script);
      // An expected error is matched as a prefix: "!! status 8\n" pins only the status, and text
      // after it also pins the start of the message. Other answers must match whole, including the
      // final newline; a script that returns nothing gives "".
      if (c.expected.rfind("!!", 0) == 0) {
        EXPECT_EQ(out.rfind(c.expected, 0), 0u) << out;
      } else {
        EXPECT_EQ(out, c.expected);
      }
    }
  }
  static std::string ParamOf(int status, const char* name) {
    BmErrorInfo* error = CurrentErrorFor(status);
    BmStr value;
    if (error == nullptr || error->params == nullptr ||
        GetPropertyStrByName(error->params, name, &value) != 0) {
      return "<none>";
    }
    return value.Text();
  }
  TempDir dir_;
  ScriptHarness harness_;
};

// Both roots first hold a different 'v', so the read through HKEY_AUTO giving "user" proves that
// the user's value wins. The write through HKEY_AUTO then lands in the machine store and the
// user's value is gone, hence "[]". Soft cannot be removed as empty while it has the child App,
// but App can although it still holds 'v': child keys count, values do not.
TEST_F(RegistryFunctionsTest, ValuesKeysAndTheAutoRoot) {
  // Backslashes are escaped twice, for C++ and for the script: four in this source become one in
  // the key path.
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

// The value is written only in the 32-bit view, so a plain read answers empty and the same read
// with UseBoth3264Views finds it.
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

// Values are kept as unsigned 32-bit numbers: 4294967296 is 2^32 and comes back as 0, and -1 comes
// back as 4294967295. The one-character text 'a' reads as its code, 97. Unlike the string reader,
// which answers an empty text, the integer reader raises an error for a missing value.
TEST_F(RegistryFunctionsTest, IntegerValues) {
  ExpectCases({
      {"SetSysRegIntegerValue('HKEY_LOCAL_MACHINE\\\\Soft\\\\I', 'n', 42);"
       " SetSysRegIntegerValue('hkey_local_machine\\\\Soft\\\\I', 'big', 4294967296);"
       " SetSysRegIntegerValue('HKEY_LOCAL_MACHINE\\\\Soft\\\\I', 'minus', -1);"
       " SetSysRegStrValue('HKEY_LOCAL_MACHINE\\\\Soft\\\\I', 'a', 'a')",
       ""},
      {"return GetSysRegIntegerValue('HKEY_LOCAL_MACHINE\\\\Soft\\\\I', 'n') + ' ' +"
       " GetSysRegIntegerValue('HKEY_LOCAL_MACHINE\\\\Soft\\\\I', 'big') + ' ' +"
       " GetSysRegIntegerValue('HKEY_LOCAL_MACHINE\\\\Soft\\\\I', 'minus') + ' ' +"
       " GetSysRegIntegerValue('HKEY_LOCAL_MACHINE\\\\Soft\\\\I', 'a')",
       "=> 42 0 4294967295 97\n"},
      // An integer is no text for the string reader.
      {"return '[' + GetSysRegStrValue('HKEY_LOCAL_MACHINE\\\\Soft\\\\I', 'n') + ']'",
       "=> []\n"},
      // A text of two characters does not fit in 4 bytes.
      {"SetSysRegStrValue('HKEY_LOCAL_MACHINE\\\\Soft\\\\I', 'ab', 'ab');"
       " GetSysRegIntegerValue('HKEY_LOCAL_MACHINE\\\\Soft\\\\I', 'ab')",
       "!! status 8\n"},
      {"GetSysRegIntegerValue('HKEY_LOCAL_MACHINE\\\\Soft\\\\I', 'none')",
       "!! status 8\nRegistry key is not found"},
      {"SetSysRegIntegerValue('HKEY_LOCAL_MACHINE\\\\Soft\\\\I', 'n', 'x')", "!! status 8\n"},
      {"SetSysRegIntegerValue('HKEY_LOCAL_MACHINE\\\\Soft\\\\I', 'n')", "!! status 16\n"},
      {"GetSysRegIntegerValue('HKEY_LOCAL_MACHINE\\\\Soft')", "!! status 16\n"},
      // Through the pseudo root: written to the machine, the user's key gone.
      {"SetSysRegIntegerValue('HKEY_CURRENT_USER\\\\A', 'n', 1);"
       " SetSysRegIntegerValue('HKEY_AUTO\\\\A', 'n', 2);"
       " return GetSysRegIntegerValue('HKEY_AUTO\\\\A', 'n') + ' ' +"
       " SysRegKeyExists('HKEY_CURRENT_USER\\\\A')",
       "=> 2 false\n"},
      {"SetSysRegIntegerValue('HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\W', 'n', 32,"
       " 'Prefer32View;UseBoth3264Views');"
       " return GetSysRegIntegerValue('HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\W', 'n',"
       " 'UseAlt3264View') + ' ' + SysRegKeyExists('HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\W')",
       "=> 32 false\n"},
  });
}

TEST_F(RegistryFunctionsTest, IntegerReadFailuresNameTheKey) {
  RegKey key;
  ASSERT_EQ(CreateRegKey(kHkeyLocalMachine, BmStr::FromText("Q"), 0, &key), 0);
  // The value is planted through the host function because the script writer keeps only 32 bits.
  // The number 5 would fit in 32 bits, so the refusal below comes from the stored 64-bit kind and
  // not from the size of the number.
  ASSERT_EQ(SetRegQwordValue(key, BmStr::FromText("q"), 5), 0);
  EXPECT_EQ(harness_.Run("GetSysRegIntegerValue('HKEY_LOCAL_MACHINE\\\\Q', 'q')")
                .rfind("!! status 8\n", 0),
            0u);
  // Checked before the next run, because that one fails with status 8 too. The second failure uses
  // another root and path, so a leftover parameter from the first could not pass for it.
  EXPECT_EQ(ParamOf(8, "RegKey"), "HKEY_LOCAL_MACHINE\\Q");
  const std::string out = harness_.Run("GetSysRegIntegerValue('HKEY_USERS\\\\No\\\\Key', 'v')");
  EXPECT_EQ(out.rfind("!! status 8\nRegistry key is not found", 0), 0u) << out;
  EXPECT_EQ(ParamOf(8, "RegKey"), "HKEY_USERS\\No\\Key");
  // A key opened for reading refuses the write, and says so.
  RegKey read_only;
  // Q exists from the steps above, so the open succeeds and only the write through this handle can
  // fail.
  ASSERT_EQ(OpenRegKey(kHkeyLocalMachine, BmStr::FromText("Q"), 0, kRegRead, &read_only), 0);
  EXPECT_EQ(SetRegDwordValue(read_only, BmStr::FromText("d"), 1), 8);
  EXPECT_EQ(std::string(CurrentErrorFor(8)->message.Text()), "Unable to set registry value: d");
}

// Two restrictions are compared. Inside an ArrayExtract expression even a read is refused with
// status 21; under the application's switch the two value readers still answer, while the calls
// that write, remove, test or list keys are refused.
TEST_F(RegistryFunctionsTest, RestrictedCallersAndApplications) {
  // The path passes through one more level of quoting here, so eight backslashes in this source
  // become one in the key.
  const std::string out =
      harness_.Run("ArrayExtract([1], 'GetSysRegStrValue(\"HKEY_USERS\\\\\\\\\", \"v\")')");
  EXPECT_EQ(out.rfind("!! status 21\n", 0), 0u) << out;
  // Written before the switch goes on, since the same call is refused afterwards.
  ASSERT_EQ(harness_.Run("SetSysRegIntegerValue('HKEY_USERS\\\\K', 'i', 7)"), "");
  GlobalApplication()->restrictedFileAccess = true;  // as "RESTRICTED-SYS-ACCESS" sets it
  // 's' was never set, so its read adds nothing between the brackets and the whole answer is
  // "7[]".
  const std::string readers = harness_.Run(
      "return GetSysRegIntegerValue('HKEY_USERS\\\\K', 'i') + '[' +"
      " GetSysRegStrValue('HKEY_USERS\\\\K', 's') + ']'");
  std::vector<std::string> refused;
  for (const char* call : {"SetSysRegStrValue('HKEY_USERS\\\\K', 's', 'x')",
                           "SetSysRegIntegerValue('HKEY_USERS\\\\K', 'i', 1)",
                           "SysRegKeyExists('HKEY_USERS\\\\K')", "RemoveSysRegKey('HKEY_USERS\\\\K')",
                           "RemoveEmptySysRegKey('HKEY_USERS\\\\K')",
                           "GetSysRegKeyChildNames('HKEY_USERS\\\\')"}) {
    // Thirteen characters are exactly "!! status 21\n", status line and newline without the
    // message. A status of one digit would need a shorter cut.
    refused.push_back(harness_.Run(call).substr(0, 13));
  }
  // The switch is asked after the argument count of every system row; a
  // restricted context is refused before it.
  const struct {
    const char* call;
    const char* answer;
  } counted[] = {
      {"ProcessExecute()", "!! status 16\n"},
      {"ShellExecute('open')", "!! status 16\n"},
      {"SetSysRegStrValue('HKEY_USERS\\\\K', 's')", "!! status 16\n"},
      {"WordExecute()", "!! status 16\n"},
      {"DaemonStart()", "!! status 16\n"},
      {"ProcessExecute('/bin/true')", "!! status 21\n"},
      {"ArrayExtract([1], 'ProcessExecute()')", "!! status 21\n"},
  };
  std::vector<std::string> counted_answers;
  for (const auto& c : counted) counted_answers.push_back(harness_.Run(c.call).substr(0, 13));
  // The flag belongs to the global application and would outlast this test. Answers are therefore
  // collected first and compared only after it is cleared.
  GlobalApplication()->restrictedFileAccess = false;
  EXPECT_EQ(readers, "=> 7[]\n");
  EXPECT_EQ(refused, std::vector<std::string>(6, "!! status 21\n"));
  // Answers were gathered in table order, so the same index pairs each with its row.
  for (size_t i = 0; i < std::size(counted); ++i) {
    EXPECT_EQ(counted_answers[i], counted[i].answer) << counted[i].call;
  }
}

}  // namespace
