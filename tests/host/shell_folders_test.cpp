/*
 * Checks how the user's data folders are chosen from environment variables, registry values and
 * the application id, and how shortcut requests become desktop entry files. The folder tests feed
 * the application id through a hook, which they set and clear around each test. The shortcut tests
 * need only the key store fixture and compare the written file byte for byte.
 */
#include "host/shell_folders.h"

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "base/raise_error.h"
#include "host/shell_link.h"
#include "platform/atomic_file.h"
#include "registry_fixture.h"
#include "support/scoped_env.h"

namespace {

namespace fs = std::filesystem;

// Global because the hook is a plain function pointer and cannot carry a test object with it.
BmStr app_id_for_test;
BmStr AppIdForTest() { return app_id_for_test; }

class ShellFoldersTest : public RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    // Stands in for the application (src/app), which sets the real hook in the program.
    GetShellFolderHooks().current_application_id = &AppIdForTest;
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the hook goes first, so nothing can ask for the id after its text
    // is freed.
    GetShellFolderHooks().current_application_id = nullptr;
    app_id_for_test.Free();
    RegistryFixture::TearDown();
  }
  std::string Sub(const std::string& name) { return (dir_.path() / name).string(); }
};

TEST_F(ShellFoldersTest, RoamingFolderFollowsTheXdgRules) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/srv/config");
    EXPECT_STREQ(QueryShellFolderPath().Text(), "/srv/config");
  }
  ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");  // ignored
  // A relative value is passed over, and the path is built from HOME plus "/.config".
  EXPECT_STREQ(QueryShellFolderPath().Text(), "/home/someone/.config");
}

TEST_F(ShellFoldersTest, LocalFolderPrefersTheRegistryValues) {
  ScopedEnv data("XDG_DATA_HOME", "/srv/data");
  EXPECT_STREQ(GetLocalAppDataFromRegistry().Text(), "/srv/data");
  const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  // The sources are added from the weakest to the strongest: XDG_DATA_HOME, then "Local AppData",
  // then "Local Settings". Each new value must win while the earlier ones are still set.
  ASSERT_EQ(WriteRegValue(kHkeyCurrentUser, S(key), 0, S("Local AppData"), S("/reg/appdata")), 0);
  EXPECT_STREQ(GetLocalAppDataFromRegistry().Text(), "/reg/appdata");
  ASSERT_EQ(WriteRegValue(kHkeyCurrentUser, S(key), 0, S("Local Settings"), S("/reg/local")), 0);
  EXPECT_STREQ(GetLocalAppDataFromRegistry().Text(), "/reg/local");
}

TEST_F(ShellFoldersTest, UserDataDirectoryNeedsTheApplicationFolder) {
  ScopedEnv data("XDG_DATA_HOME", Sub("data").c_str());
  ScopedEnv config("XDG_CONFIG_HOME", "/srv/config");
  fs::create_directories(Sub("data/tarvo/app1"));
  fs::create_directories(Sub("elsewhere"));
  struct Case {
    std::string app_id;
    std::string expected;
  };
  // The data folder is chosen only if the application's folder exists below it; otherwise the
  // configuration folder is. "tarvo/app1" was created under data, so the answer is data itself,
  // not the subfolder; "tarvo/app2" was not, so the answer is /srv/config.
  const Case cases[] = {
      {"", "/srv/config"},
      {"tarvo/app1", Sub("data")},
      {"tarvo\\app1", Sub("data")},    // '\' reads as a separator
      {"\\tarvo\\app1", Sub("data")},  // a leading separator is dropped
      {"tarvo/app2", "/srv/config"},
      {Sub("elsewhere"), Sub("data")},  // an absolute identifier stands for itself
      {Sub("missing"), "/srv/config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app_id);
    app_id_for_test = S(c.app_id);
    EXPECT_EQ(std::string(GetUserDataDirectoryPath().Text()), c.expected);
  }
}

using ShellLinkTest = RegistryFixture;

TEST_F(ShellLinkTest, WritesADesktopEntryInPlaceOfALnkFile) {
  std::string link = (dir_.path() / "My App.LNK").string();
  // The arguments cover the escaping of Exec. Inside the quoted program path "$" gets a backslash,
  // which is then doubled as in any string value, so the file holds two backslashes before "$1". A
  // percent sign would start a field code, so "100%" becomes "100%%". The quotes around "a b" pass
  // through as given.
  ASSERT_EQ(CreateShellLinkFile(S(link), S("/opt/my app/run$1"), S("-ini=100%.ini \"a b\""),
                                S("/opt/icons/app.png")),
            0);
  std::string text;
  ASSERT_EQ(platform::ReadWholeFile((dir_.path() / "My App.desktop").string(), &text), 0);
  EXPECT_EQ(text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=My App\n"
            "Exec=\"/opt/my app/run\\\\$1\" -ini=100%%.ini \"a b\"\n"
            "Icon=/opt/icons/app.png\n");
  // The .LNK ending, matched without regard to case, was replaced; no file may appear under the
  // requested name.
  EXPECT_FALSE(fs::exists(link));

  ASSERT_EQ(CreateShellLinkFile(S((dir_.path() / "plain").string()), S("/bin/true"), S(""), S("")),
            0);
  ASSERT_EQ(platform::ReadWholeFile((dir_.path() / "plain").string(), &text), 0);
  // Without a .lnk ending the file name is kept. An empty icon leaves out its line, and empty
  // arguments add no trailing space.
  EXPECT_EQ(text, "[Desktop Entry]\nType=Application\nName=plain\nExec=\"/bin/true\"\n");
}

TEST_F(ShellLinkTest, FailedSaveNamesTheFolderOrTheLink) {
  EXPECT_EQ(CreateShellLinkFile(S("/x.lnk"), S(""), S(""), S("")), 3);

  std::string missing = (dir_.path() / "missing").string();
  EXPECT_EQ(CreateShellLinkFile(S(missing + "/a.lnk"), S("/bin/true"), S(""), S("")), 20);
  // The error names the missing folder, not the link that was to go into it.
  EXPECT_EQ(ParamOf(20, "FilePath"), missing);

  // A folder already sits at the target name, so the save cannot put a file there, whatever the
  // user's rights.
  fs::create_directories(dir_.path() / "taken.desktop");
  std::string taken = (dir_.path() / "taken.desktop").string();
  int status =
      CreateShellLinkFile(S((dir_.path() / "taken.lnk").string()), S("/bin/true"), S(""), S(""));
  EXPECT_NE(status, 0);
  // The error names the .desktop path really written to, not the .lnk path that was asked for.
  EXPECT_EQ(ParamOf(status, "FilePath"), taken);
}

}  // namespace
