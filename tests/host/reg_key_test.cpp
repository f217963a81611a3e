/*
 * Checks reading, writing, creating and deleting registry keys, along with path parsing, the
 * 32-bit view and HKEY_AUTO, a root that combines the machine's and the user's. The tests mostly
 * write values first, run the function under test, and then look at the concrete roots through the
 * fixture's Read and KeyExists. Failures are checked twice, by the returned status and by the
 * current error for that status, whose message, RegKey parameter or inner code tells the cause.
 */
#include "host/reg_key.h"

#include <string>

#include "registry_fixture.h"

namespace {

using RegKeyTest = RegistryFixture;

TEST_F(RegKeyTest, ParsesRootPrefixesWithoutCase) {
  struct Case {
    const char* path;
    int status;
    uint32_t root;
    const char* subkey;
  };
  // The root's full name must be followed by a backslash: "HKEY_CURRENT_USER\" passes with an
  // empty subkey, while a bare name, a forward slash or the short HKLM gives 8. A null subkey
  // marks cases where it isn't compared.
  const Case cases[] = {
      {"hkey_local_machine\\Software\\Kavro", 0, kHkeyLocalMachine, "Software\\Kavro"},
      {"HKEY_CURRENT_USER\\", 0, kHkeyCurrentUser, ""},
      {"Hkey_Users\\S-1\\x", 0, kHkeyUsers, "S-1\\x"},
      {"HKEY_CLASSES_ROOT\\.txt", 0, kHkeyClassesRoot, ".txt"},
      {"HKEY_AUTO\\Software\\A", 0, kHkeyAuto, "Software\\A"},
      {"HKEY_LOCAL_MACHINE", 8, 0, nullptr},
      {"HKEY_LOCAL_MACHINE/Software", 8, 0, nullptr},
      {"HKLM\\Software", 8, 0, nullptr},
      {"", 8, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    uint32_t root = 0;
    // Starts non-empty, so the case that expects an empty subkey proves that the parser wrote it.
    BmStr subkey = S("unchanged");
    int status = ParseRegKeyPath(S(c.path), &root, &subkey);
    ASSERT_EQ(status, c.status);
    if (status == 0) {
      EXPECT_EQ(root, c.root);
      EXPECT_STREQ(subkey.Text(), c.subkey);
    } else {
      EXPECT_EQ(MessageOf(8), "Unknown root registry key");
    }
  }
  EXPECT_STREQ(GetRootKeyName(kHkeyLocalMachine, S("A\\B")).Text(), "HKEY_LOCAL_MACHINE\\A\\B");
  // HKEY_AUTO and an unknown root number add no prefix; the subkey comes back alone.
  EXPECT_STREQ(GetRootKeyName(kHkeyAuto, S("A")).Text(), "A");
  EXPECT_STREQ(GetRootKeyName(0x1234, S("A")).Text(), "A");
}

TEST_F(RegKeyTest, MissingKeysRaiseNotFoundWithTheKeyName) {
  RegKey key;
  int status = OpenRegKey(kHkeyLocalMachine, S("Software\\Missing"), 0, kRegRead, &key);
  EXPECT_EQ(status, 8);
  EXPECT_FALSE(key.IsOpen());
  EXPECT_EQ(MessageOf(8), "Registry key is not found");
  EXPECT_EQ(ParamOf(8, "RegKey"), "HKEY_LOCAL_MACHINE\\Software\\Missing");

  EXPECT_EQ(DeleteRegKey(kHkeyCurrentUser, S("Nope"), 0), 8);
  EXPECT_EQ(MessageOf(8), "Registry key is not found");
  EXPECT_EQ(ParamOf(8, "RegKey"), "HKEY_CURRENT_USER\\Nope");

  // Reads never fail: the open's error stays current.
  EXPECT_EQ(Read(kHkeyLocalMachine, "Software\\Missing", "v"), "");
  EXPECT_EQ(MessageOf(8), "Registry key is not found");

  // A key with subkeys cannot be deleted: access denied, with the name.
  ASSERT_EQ(WriteRegValue(kHkeyLocalMachine, S("P\\C"), 0, S("v"), S("1")), 0);
  EXPECT_EQ(DeleteRegKey(kHkeyLocalMachine, S("P"), 0), 19);
  EXPECT_EQ(ParamOf(19, "RegKey"), "HKEY_LOCAL_MACHINE\\P");
}

TEST_F(RegKeyTest, ValuesLargerThanTheReadBufferReadEmpty) {
  // The stored size is the UTF-16 text and its terminator; 4096 bytes fit.
  std::string cyrillic;
  // This letter is two bytes in UTF-8 but one UTF-16 unit, so 2047 of them and the terminator take
  // 2048 * 2 = 4096 bytes and just fit. The limit counts stored units, not the bytes of the
  // caller's text.
  for (int i = 0; i < 2047; ++i) cyrillic += "я";
  std::string emoji;
  // Each emoji is a surrogate pair, so 1023 make 2046 units. One more letter gives 2047, which
  // fits; one more emoji gives 2048, or 4098 bytes with the terminator, and reads empty.
  for (int i = 0; i < 1023; ++i) emoji += "😀";
  struct Case {
    const char* label;
    std::string text;
    bool readable;
  };
  const Case cases[] = {
      {"2047 units", std::string(2047, 'a'), true},
      {"2048 units", std::string(2048, 'a'), false},
      {"2047 two-byte characters", cyrillic, true},
      {"2047 units with surrogate pairs", emoji + "a", true},
      {"2048 units with surrogate pairs", emoji + "😀", false},
      {"empty", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The write succeeds even for a text that is too long to read back; only the read turns it
    // into an empty one.
    ASSERT_EQ(WriteRegValue(kHkeyCurrentUser, S("Big"), 0, S("v"), S(c.text)), 0);
    EXPECT_EQ(Read(kHkeyCurrentUser, "Big", "v"), c.readable ? c.text : "");
  }
}

TEST_F(RegKeyTest, DeleteIfEmptyLooksAtSubkeysOnly) {
  ASSERT_EQ(WriteRegValue(kHkeyLocalMachine, S("Parent\\Child"), 0, S("v"), S("1")), 0);
  ASSERT_EQ(WriteRegValue(kHkeyLocalMachine, S("Parent"), 0, S("v"), S("1")), 0);
  // Status 3 tells that the key was kept because of Child; the reads below show that neither value
  // was touched.
  EXPECT_EQ(DeleteRegKeyIfEmpty(kHkeyLocalMachine, S("Parent"), 0), 3);
  EXPECT_EQ(Read(kHkeyLocalMachine, "Parent", "v"), "1");
  EXPECT_EQ(Read(kHkeyLocalMachine, "Parent\\Child", "v"), "1");

  EXPECT_EQ(DeleteRegKeyIfEmpty(kHkeyLocalMachine, S("parent\\child"), 0), 0);  // values only
  EXPECT_FALSE(KeyExists(kHkeyLocalMachine, "Parent\\Child"));
  EXPECT_EQ(DeleteRegKeyIfEmpty(kHkeyLocalMachine, S("Parent"), 0), 0);
  // The key went with the call before, so a second delete reports it as not found instead of
  // succeeding quietly.
  EXPECT_EQ(DeleteRegKeyIfEmpty(kHkeyLocalMachine, S("Parent"), 0), 8);
  EXPECT_EQ(MessageOf(8), "Registry key is not found");
}

TEST_F(RegKeyTest, ThirtyTwoBitViewIsSeparateUnderSoftware) {
  ASSERT_EQ(WriteRegValue(kHkeyLocalMachine, S("SOFTWARE\\Vendor"), kRegView32, S("v"), S("32")),
            0);
  // The default view doesn't see what was written through the 32-bit view.
  EXPECT_EQ(Read(kHkeyLocalMachine, "SOFTWARE\\Vendor", "v"), "");
  // Both 32-bit flags lead to the same key, and its name is matched without case.
  EXPECT_EQ(Read(kHkeyLocalMachine, "Software\\Vendor", "v", kRegView32Alt), "32");
  ASSERT_EQ(WriteRegValue(kHkeyLocalMachine, S("SOFTWARE\\Vendor"), 0, S("v"), S("64")), 0);
  // Removes the key from the 32-bit view only; the value "64" in the default view has to survive.
  EXPECT_EQ(DeleteRegKey(kHkeyLocalMachine, S("SOFTWARE\\Vendor"), kRegView32), 0);
  EXPECT_EQ(Read(kHkeyLocalMachine, "SOFTWARE\\Vendor", "v"), "64");
  EXPECT_FALSE(KeyExists(kHkeyLocalMachine, "SOFTWARE\\Vendor", kRegView32));
  // Outside SOFTWARE both views name the same key.
  ASSERT_EQ(WriteRegValue(kHkeyLocalMachine, S("SYSTEM\\X"), kRegView32, S("v"), S("s")), 0);
  EXPECT_EQ(Read(kHkeyLocalMachine, "SYSTEM\\X", "v"), "s");
}

TEST_F(RegKeyTest, FailedWriteRaisesWithTheMappedStatusInside) {
  ASSERT_EQ(WriteRegValue(kHkeyCurrentUser, S("K"), 0, S("v"), S("1")), 0);
  RegKey read_only;
  ASSERT_EQ(OpenRegKey(kHkeyCurrentUser, S("K"), 0, kRegRead, &read_only), 0);
  // The handle was opened for reading, so the write is denied. The caller sees 8 with the value's
  // name, and the cause, 19, is kept as the inner code.
  EXPECT_EQ(SetRegValue(read_only, S("Name"), S("x")), 8);
  EXPECT_EQ(MessageOf(8), "Unable to set registry value: Name");
  EXPECT_EQ(InnerCodeOf(8), 19);

  RegKey key;
  ASSERT_EQ(CreateRegKey(kHkeyCurrentUser, S("Gone"), 0, &key), 0);
  ASSERT_EQ(DeleteRegKey(kHkeyCurrentUser, S("Gone"), 0), 0);
  // The handle outlives its key: a write through it fails with 20 inside, while removing a value
  // from it just answers 3.
  EXPECT_EQ(SetRegValue(key, S("v"), S("x")), 8);
  EXPECT_EQ(InnerCodeOf(8), 20);
  EXPECT_EQ(DeleteRegValue(key, S("v")), 3);

  // Comes last because it changes the machine root for the rest of the test; creating a key there
  // then gives 20.
  MachineRootsUnwritable();
  EXPECT_EQ(CreateRegKey(kHkeyLocalMachine, S("Software\\X"), 0, &key), 20);
  EXPECT_EQ(ParamOf(20, "RegKey"), "HKEY_LOCAL_MACHINE\\Software\\X");
}

// HKEY_AUTO writes to the machine first and reads the user first; a user
// key that lacks the value falls back to the machine's.
TEST_F(RegKeyTest, AutoRootWritesMachineFirstAndReadsUserFirst) {
  const std::string path = "Software\\Kavro\\App";
  ASSERT_EQ(WriteRegValue(kHkeyCurrentUser, S(path), 0, S("Mode"), S("user")), 0);
  ASSERT_EQ(WriteRegValue(kHkeyCurrentUser, S(path), 0, S("Other"), S("kept")), 0);
  EXPECT_EQ(Read(kHkeyAuto, path, "Mode"), "user");

  // Written through HKEY_AUTO: the machine's value, the user's same-named
  // value removed, so the machine's value is what reads back.
  ASSERT_EQ(WriteRegValue(kHkeyAuto, S(path), 0, S("Mode"), S("machine")), 0);
  EXPECT_EQ(Read(kHkeyLocalMachine, path, "Mode"), "machine");
  EXPECT_EQ(Read(kHkeyCurrentUser, path, "Mode"), "");
  EXPECT_EQ(Read(kHkeyCurrentUser, path, "Other"), "kept");
  EXPECT_EQ(Read(kHkeyAuto, path, "Mode"), "machine");
  // Only the value of the same name was removed from the user's key, so Other is still found there
  // first.
  EXPECT_EQ(Read(kHkeyAuto, path, "Other"), "kept");
  EXPECT_EQ(Read(kHkeyAuto, path, "Missing"), "");
}

TEST_F(RegKeyTest, AutoRootCreateRemovesAnEmptyUserKeyOnly) {
  ASSERT_EQ(WriteRegValue(kHkeyCurrentUser, S("Software\\Leaf"), 0, S("v"), S("1")), 0);
  ASSERT_EQ(WriteRegValue(kHkeyCurrentUser, S("Software\\Branch\\Sub"), 0, S("v"), S("1")), 0);
  RegKey key;
  // Leaf holds a value but no subkeys, which counts as empty: the user's key goes, together with
  // its value. Branch has Sub and is kept.
  ASSERT_EQ(CreateRegKey(kHkeyAuto, S("Software\\Leaf"), kRegVolatile, &key), 0);
  ASSERT_EQ(CreateRegKey(kHkeyAuto, S("Software\\Branch"), 0, &key), 0);
  EXPECT_FALSE(KeyExists(kHkeyCurrentUser, "Software\\Leaf"));
  EXPECT_TRUE(KeyExists(kHkeyCurrentUser, "Software\\Branch"));
  EXPECT_TRUE(KeyExists(kHkeyLocalMachine, "Software\\Leaf"));
  // Never volatile through HKEY_AUTO.
  std::string machine;
  // Reads the stored machine root as text. None of the names used here contains the word searched
  // for, so finding it would mean that the kRegVolatile passed for Leaf had been kept.
  ASSERT_EQ(platform::ReadWholeFile(
                platform::GetRegistryRootFolder(platform::RegistryRoot::kLocalMachine) +
                    "/HKEY_LOCAL_MACHINE.reg",
                &machine),
            0);
  EXPECT_EQ(machine.find("volatile"), std::string::npos);
}

TEST_F(RegKeyTest, AutoRootFallsBackToTheUserWithoutMachineRights) {
  MachineRootsUnwritable();
  // The machine refuses the write, so it lands in the user's root, and the caller gets 0 as if
  // nothing had happened. Creating a key below falls back the same way.
  ASSERT_EQ(WriteRegValue(kHkeyAuto, S("Software\\Kavro"), 0, S("v"), S("mine")), 0);
  EXPECT_EQ(Read(kHkeyCurrentUser, "Software\\Kavro", "v"), "mine");
  EXPECT_EQ(Read(kHkeyAuto, "Software\\Kavro", "v"), "mine");
  RegKey key;
  EXPECT_EQ(CreateRegKey(kHkeyAuto, S("Software\\Other"), 0, &key), 0);
  EXPECT_TRUE(KeyExists(kHkeyCurrentUser, "Software\\Other"));
}

TEST_F(RegKeyTest, NamesAndTextsOfASingleByteCodePageAreStoredAsUtf8) {
  // From here on, texts passed in are taken as single-byte 1251, in which the four letters are
  // four bytes.
  SetProcessCodePage(1251);
  const char cyrillic_1251[] = "\xCA\xEB\xFE\xF7";  // "Ключ"
  int status = WriteRegValue(kHkeyCurrentUser, S(std::string("Software\\") + cyrillic_1251), 0,
                             S(cyrillic_1251), S(cyrillic_1251));
  std::string read =
      Read(kHkeyCurrentUser, std::string("SOFTWARE\\") + cyrillic_1251, cyrillic_1251);
  // Set back before the first ASSERT, because a failing one leaves the test at once and would pass
  // code page 1251 on to later tests.
  SetProcessCodePage(65001);
  ASSERT_EQ(status, 0);
  // The same bytes come back under 1251, and the UTF-8 read below finds the same letters, so the
  // store holds characters and not the caller's raw bytes.
  EXPECT_EQ(read, cyrillic_1251);
  EXPECT_EQ(Read(kHkeyCurrentUser, "Software\\Ключ", "ключ"), "Ключ");  // case folds too
}

}  // namespace
