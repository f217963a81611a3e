// Services as unit files in a temporary service folder, the state values
// of daemons, and user daemons without a running instance.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "builtins_fixture.h"
#include "host/daemon_state.h"
#include "host/daemon_unit_control.h"
#include "platform/service_definition.h"
#include "script/script_harness.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

// Gives the whole content, or an empty text when the file cannot be opened.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The service folder is pointed at a temporary directory for the length of a test, so registering
// a daemon writes its unit file there. Scripts make the changes, and Unit reads the resulting file
// back for the checks. Starting and querying go through replaceable commands, which lets a test
// put shell fakes in place of systemctl.
class DaemonFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  void SetUp() override {
    // The old folder is saved before it is replaced; TearDown puts it back, since the setting is
    // not tied to the fixture.
    saved_ = platform::GetServiceFolder();
    platform::SetServiceFolder(dir_.path().string());
  }
  void TearDown() override { platform::SetServiceFolder(saved_); }
  // The one unit file of the folder.
  std::string Unit() {
    // The extension is tested because a test may keep other files in the same folder, such as the
    // start log and the state word. An empty result means that no unit is registered.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().extension() == ".service") return ReadAll(entry.path());
    }
    return "";
  }
  TempDir dir_;
  std::string saved_;
  ScriptHarness harness_;
};

TEST_F(DaemonFunctionsTest, ServicesAsUnitFiles) {
  EXPECT_EQ(harness_.Run("RegisterDaemon('tarvo-t', 'Tarvo test', '/opt/t')"), "");
  const std::string unit = Unit();
  // With no arguments given, the command line gets "/s". The second registration passes '-x',
  // which takes its place.
  EXPECT_NE(unit.find("\"/opt/t\" /s"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Restart=on-failure"), std::string::npos) << unit;
  // Registering the same name again replaces the unit's content and is not an error.
  EXPECT_EQ(harness_.Run("RegisterDaemon('tarvo-t', 'Other name', '/opt/u', '-x', false)"), "");
  const std::string changed = Unit();
  EXPECT_NE(changed.find("\"/opt/u\" -x"), std::string::npos) << changed;
  EXPECT_NE(changed.find("Other name"), std::string::npos) << changed;
  EXPECT_EQ(harness_.Run("RegisterDaemon('tarvo-t', 'n', '/opt/t', '', 'x')")
                .rfind("!! status 8\nInvalid argument #5", 0),
            0u);
  EXPECT_EQ(harness_.Run("UnregisterDaemon('tarvo-t')"), "");
  EXPECT_EQ(Unit(), "");
  // Removing a name that was not registered succeeds quietly.
  EXPECT_EQ(harness_.Run("UnregisterDaemon('never-registered')"), "");
  EXPECT_EQ(harness_.Run("RegisterDaemon('a', 'b')").rfind("!! status 16\n", 0), 0u);
}

// The start and state commands replaced by shell fakes: the start writes
// the unit it was given, the state answers the word of a file.
TEST_F(DaemonFunctionsTest, StartAndStateThroughTheServiceCommands) {
  const std::string log = (dir_.path() / "started").string();
  const std::string word = (dir_.path() / "state").string();
  // With sh -c, the first argument after the script text becomes $0. The unit name added at the
  // end of the command therefore arrives as "$0" and lands in the log.
  SetServiceStartCommand({"sh", "-c", "echo \"$0\" >> " + ShellQuote(log)});
  // Here the added unit name is ignored and the content of the word file is the answer.
  SetServiceStateCommand({"sh", "-c", "cat " + ShellQuote(word)});
  ASSERT_EQ(harness_.Run("RegisterDaemon('tarvo-s', 'Tarvo start', '/opt/t')"), "");
  EXPECT_EQ(harness_.Run("DaemonStart('tarvo-s')"), "");
  EXPECT_EQ(ReadAll(log), "tarvo-s.service\n");
  // Three words have states of their own; "inactive", "failed" and an empty answer all count as 0.
  const std::pair<const char*, const char*> states[] = {
      {"active\n", "1"},   {"activating\n", "2"}, {"deactivating\n", "3"},
      {"inactive\n", "0"}, {"failed\n", "0"},     {"", "0"}};
  for (const auto& [text, state] : states) {
    // The temporary stream is closed at the end of this statement, so the word is on disk before
    // the script asks for it. Opening it anew also drops the previous word.
    std::ofstream(word) << text;
    EXPECT_EQ(harness_.Run("return DaemonGetState('tarvo-s')"), "=> " + std::string(state) + "\n")
        << text;
  }
  // The fakes would succeed for any name, so status 20 comes from the missing unit and not from
  // the command.
  EXPECT_EQ(harness_.Run("DaemonStart('not-defined')").rfind("!! status 20\n", 0), 0u);
  EXPECT_EQ(harness_.Run("DaemonGetState('not-defined')").rfind("!! status 20\n", 0), 0u);
  // false prints nothing and exits with an error. That gives status 8, unlike the empty answer of
  // a successful command above, which gives state 0.
  SetServiceStartCommand({"false"});
  SetServiceStateCommand({"false"});
  EXPECT_EQ(harness_.Run("DaemonStart('tarvo-s')").rfind("!! status 8\n", 0), 0u);
  EXPECT_EQ(harness_.Run("DaemonGetState('tarvo-s')").rfind("!! status 8\n", 0), 0u);
  // TearDown restores the service folder but not these commands, so they are set to the systemctl
  // calls again here.
  SetServiceStartCommand({"systemctl", "--no-block", "start"});
  SetServiceStateCommand({"systemctl", "show", "-p", "ActiveState", "--value"});
  EXPECT_EQ(harness_.Run("DaemonStart()").rfind("!! status 16\n", 0), 0u);
}

// Services run programs with the server's rights: under restricted system
// access they are not installed, removed, started or stopped.
TEST_F(DaemonFunctionsTest, RestrictedSystemAccessRefusesServiceChanges) {
  // Registered before access is restricted, so that the refused removal has a unit it could have
  // deleted.
  ASSERT_EQ(harness_.Run("RegisterDaemon('tarvo-r', 'Tarvo', '/opt/t')"), "");
  GetCurrentApplication()->restrictedFileAccess = true;
  for (const char* script :
       {"RegisterDaemon('tarvo-r', 'Tarvo', '/opt/t')", "UnregisterDaemon('tarvo-r')",
        "DaemonStart('tarvo-r')", "DaemonStop('tarvo-r')", "UserDaemonStop('tarvo-r')"}) {
    const std::string out = harness_.Run(script);
    EXPECT_EQ(out.rfind("!! status 21\n", 0), 0u) << script << out;
  }
  // The switch is asked after the argument count.
  EXPECT_EQ(harness_.Run("DaemonStart()").rfind("!! status 16\n", 0), 0u);
  GetCurrentApplication()->restrictedFileAccess = false;
  // The unit is still there, so UnregisterDaemon was refused before it changed anything.
  EXPECT_NE(Unit(), "");
}

TEST_F(DaemonFunctionsTest, StateValuesAndUserDaemons) {
  const BmStr daemon = BmStr::FromText("tarvo-state-test");
  // Written through the C++ function and read back by the script, so both sides must agree on
  // where the value is kept.
  ASSERT_EQ(SetDaemonStateParam(daemon, BmStr::FromText("CurTask"), BmStr::FromText("busy")), 0);
  EXPECT_EQ(harness_.Run("return DaemonGetStateParam('tarvo-state-test', 'CurTask')"), "=> busy\n");
  // The brackets tell an empty text from undefined, which would print as "[undefined]".
  EXPECT_EQ(harness_.Run("return '[' + DaemonGetStateParam('tarvo-state-test', 'Unwritten') + ']'"),
            "=> []\n");
  ASSERT_EQ(SetDaemonStateParam(daemon, BmStr::FromText("CurTask"), BmStr()), 0);
  EXPECT_EQ(harness_.Run("return UserDaemonGetState('no-such-daemon')"), "=> 0\n");
  EXPECT_EQ(harness_.Run("UserDaemonStop('no-such-daemon')")
                .rfind("!! status 8\nDaemon is not running", 0),
            0u);
  // The state query worked as a plain call just above. Inside the expression text of ArrayExtract
  // it is refused with status 21, although restricted access is not switched on here.
  const std::string out = harness_.Run("ArrayExtract([1], 'UserDaemonGetState(\"x\")')");
  EXPECT_EQ(out.rfind("!! status 21\n", 0), 0u) << out;
}

}  // namespace
