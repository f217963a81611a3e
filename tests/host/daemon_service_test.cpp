/*
 * Tests installing, removing and stopping the daemon's service, and the reading and writing of its
 * state values in the registry. Service tests work on unit files in a temporary folder, which they
 * read back through the platform layer or edit directly to play an administrator. State tests
 * write under the user and machine roots of the registry fixture and check which value wins.
 * Failures are checked by return code together with the logged line or the raised error's message
 * and parameters.
 */
#include "host/daemon_service.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "base/char_tables.h"
#include "base/runtime_hooks.h"
#include "host/daemon_state.h"
#include "platform/atomic_file.h"
#include "platform/service_definition.h"
#include "registry_fixture.h"
#include "support/fake_ui_texts.h"
#include "support/log_capture.h"

namespace {

class DaemonServiceTest : public RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    folder_ = dir_.path().string() + "/services";
    ASSERT_EQ(platform::MakeFolderPath(folder_, 0755), 0);
    // The service folder is a process-wide setting; from here on the tests write into the
    // fixture's folder and not the system's.
    platform::SetServiceFolder(folder_);
  }
  // Undoes the folder and language choices first, then lets the base fixture clean up.
  void TearDown() override {
    platform::SetServiceFolder("/etc/systemd/system");
    SelectCharacterTables(false);
    RegistryFixture::TearDown();
  }
  platform::ServiceDefinition Definition(const std::string& name) {
    platform::ServiceDefinition definition;
    EXPECT_EQ(platform::ReadServiceDefinition(folder_, name, &definition), 0);
    return definition;
  }
  std::string UnitPath(const std::string& name) const { return folder_ + "/" + name + ".service"; }

  std::string folder_;
};

TEST_F(DaemonServiceTest, InstallCreatesThenReconfiguresKeepingTheStartType) {
  ASSERT_EQ(InstallDaemonService(S("tarvo-a"), S("Tarvo A"), S("/opt/tarvo/tarvo"), S(""), false),
            0);
  platform::ServiceDefinition first = Definition("tarvo-a");
  EXPECT_EQ(first.command_line, "\"/opt/tarvo/tarvo\"");  // no trailing blank
  EXPECT_EQ(first.display_name, "Tarvo A");
  EXPECT_TRUE(first.auto_start);
  EXPECT_FALSE(first.restart_on_failure);

  // An administrator switches the service to manual start.
  std::string text;
  ASSERT_EQ(platform::ReadWholeFile(UnitPath("tarvo-a"), &text), 0);
  // Whether the unit file has an [Install] section decides auto_start, so cutting the text from
  // there on makes it a manual service.
  text.erase(text.find("\n[Install]"));
  ASSERT_EQ(platform::WriteFileAtomically(UnitPath("tarvo-a"), text + "\n", 0644), 0);

  ASSERT_EQ(InstallDaemonService(S("tarvo-a"), S("Tarvo A2"), S("/opt/tarvo/tarvo"),
                                 S("/s -ini=a.ini"), true),
            0);
  platform::ServiceDefinition second = Definition("tarvo-a");
  EXPECT_EQ(second.command_line, "\"/opt/tarvo/tarvo\" /s -ini=a.ini");
  EXPECT_EQ(second.display_name, "Tarvo A2");
  // The second install replaced command line, display name and restart setting, but the
  // administrator's manual start survived.
  EXPECT_FALSE(second.auto_start);
  EXPECT_TRUE(second.restart_on_failure);
}

TEST_F(DaemonServiceTest, RemoveTreatsAMissingServiceAsRemoved) {
  EXPECT_EQ(RemoveDaemonService(S("never-installed")), 0);
  ASSERT_EQ(InstallDaemonService(S("svc"), S("d"), S("/bin/true"), S(""), false), 0);
  EXPECT_EQ(RemoveDaemonService(S("svc")), 0);
  // Looks at the unit file itself, because a return of 0 is also what a service that never existed
  // gives.
  EXPECT_EQ(access(UnitPath("svc").c_str(), F_OK), -1);
}

TEST_F(DaemonServiceTest, FailuresAreLoggedWithTheSystemReasonAndGiveThree) {
  ScopedLogCapture log;
  // Makes "svc" exist, so the last case below gets past opening and creating and fails at the
  // change.
  ASSERT_EQ(InstallDaemonService(S("svc"), S("d"), S("/bin/true"), S(""), false), 0);
  struct Case {
    const char* label;
    bool english;
    const char* name;
    const char* display;
    const char* line;
  };
  // Each case fails at another step: a slash in the name stops the opening, while a line break in
  // the display name stops the creation of "fresh" and the change of "svc".
  const Case cases[] = {
      {"open, English", true, "bad/name", "d", "Unable to open service.\nInvalid argument"},
      {"open, default language", false, "bad/name", "d",
       "Ошибка открытия службы.\nInvalid argument"},
      {"create", true, "fresh", "two\nlines", "Unable to register service.\nInvalid argument"},
      {"change", true, "svc", "two\nlines",
       "Ошибка изменения параметров службы.\nInvalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SelectCharacterTables(c.english);
    // The log keeps growing over the cases, so each one is measured against its own starting size
    // to prove it adds exactly one line.
    size_t before = log.All().size();
    EXPECT_EQ(InstallDaemonService(S(c.name), S(c.display), S("/bin/true"), S(""), false), 3);
    auto lines = log.All();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back().log, "");
    EXPECT_EQ(lines.back().level, 255);
    EXPECT_EQ(lines.back().text, c.line);
  }
  // The refused change left the stored definition as it was.
  EXPECT_EQ(Definition("svc").display_name, "d");
}

TEST_F(DaemonServiceTest, NoRightToTheServiceFolderRaisesTheManagerError) {
  std::string file = dir_.WriteFile("plain", "x");
  // A folder path that leads through a plain file cannot be opened by any user, so the test does
  // not depend on the rights it runs with.
  platform::SetServiceFolder(file + "/services");  // ENOTDIR, even for root
  FakeUiTexts texts(std::map<std::string, std::string>{
      {"errors.unable_to_open_scm", "Unable to open the service manager"}});
  // Held by pointer so that the texts can be taken away in the middle of the test.
  auto ui_texts = std::make_unique<ScopedUiTexts>(&texts);
  int (*const operations[])() = {
      [] { return InstallDaemonService(S("svc"), S("d"), S("/bin/true"), S(""), false); },
      [] { return RemoveDaemonService(S("svc")); },
      [] { return StopDaemonService(S("svc")); },
  };
  for (auto operation : operations) {
    EXPECT_EQ(operation(), 8);
    EXPECT_EQ(MessageOf(8), "Unable to open the service manager");
    // The manager error 8 wraps the system failure, which stays available as inner code 20.
    EXPECT_EQ(InnerCodeOf(8), 20);
  }
  // Without UI texts the program's own English text stands.
  ui_texts.reset();
  EXPECT_EQ(RemoveDaemonService(S("svc")), 8);
  EXPECT_EQ(MessageOf(8), "Unable to open the service manager");
}

TEST_F(DaemonServiceTest, StopAsksTheServiceManager) {
  ASSERT_EQ(InstallDaemonService(S("svc"), S("d"), S("/bin/true"), S(""), false), 0);
  // Stands in for the real stop command: "true" exits with success and "false" below with failure,
  // so no service manager is needed.
  platform::SetServiceStopCommand({"true"});
  EXPECT_EQ(StopDaemonService(S("svc")), 0);
  // A service without a definition gives 20, unlike the 8 of a stop command that fails.
  EXPECT_EQ(StopDaemonService(S("missing")), 20);
  platform::SetServiceStopCommand({"false"});
  EXPECT_EQ(StopDaemonService(S("svc")), 8);
  // The command is process-wide, so the systemctl call is set again for whatever runs next.
  platform::SetServiceStopCommand({"systemctl", "--no-block", "stop"});
}

using DaemonStateTest = RegistryFixture;

TEST_F(DaemonStateTest, ReadsMachineThenItsThirtyTwoBitViewThenUser) {
  // The values are written from the weakest source to the strongest: user, then the machine's
  // 32-bit view, then the machine key itself. Each read must return the newest one, although the
  // weaker ones are still there.
  const std::string key = "Software\\Kavro\\Daemons\\app1\\State";
  ASSERT_EQ(WriteRegValue(kHkeyCurrentUser, S(key), 0, S("CurTask"), S("user task")), 0);
  EXPECT_STREQ(GetDaemonStateParam(S("app1"), S("CurTask")).Text(), "user task");
  ASSERT_EQ(WriteRegValue(kHkeyLocalMachine, S(key), kRegView32, S("CurTask"), S("32-bit")), 0);
  EXPECT_STREQ(GetDaemonStateParam(S("app1"), S("CurTask")).Text(), "32-bit");
  ASSERT_EQ(SetDaemonStateParam(S("app1"), S("CurTask"), S("")), 0);  // empty counts as missing
  EXPECT_STREQ(GetDaemonStateParam(S("app1"), S("CurTask")).Text(), "32-bit");
  ASSERT_EQ(SetDaemonStateParam(S("app1"), S("CurTask"), S("Indexing")), 0);
  // Reads the machine key directly, which proves that SetDaemonStateParam writes there and not to
  // the user's key.
  EXPECT_EQ(Read(kHkeyLocalMachine, key, "CurTask"), "Indexing");
  EXPECT_STREQ(GetDaemonStateParam(S("app1"), S("CurTask")).Text(), "Indexing");
  // The daemon's name is part of the key, so another daemon sees none of these values and gets
  // empty text.
  EXPECT_STREQ(GetDaemonStateParam(S("app2"), S("CurTask")).Text(), "");
}

TEST_F(DaemonStateTest, WriteFailureCarriesTheKeyName) {
  MachineRootsUnwritable();
  EXPECT_EQ(SetDaemonStateParam(S("app1"), S("CurMsg"), S("x")), 20);
  // The parameter holds the full path with the root's long name, so the message can point to the
  // exact key that refused the write.
  EXPECT_EQ(ParamOf(20, "RegKey"), "HKEY_LOCAL_MACHINE\\Software\\Kavro\\Daemons\\app1\\State");
}

}  // namespace
