/*
 * Creates, reads, changes and stops service definitions kept as systemd unit files in a temporary
 * folder. Values written through the platform calls are read back by the same interface, searched
 * for in the raw file text, or handed to systemd-analyze. Stopping goes through a replaceable
 * command, so no test touches a running service.
 */
#include "platform/service_definition.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/atomic_file.h"
#include "support/command_peer.h"

namespace {

class ServiceDefinitionTest : public ::testing::Test {
 protected:
  std::string Folder() const { return dir_.path().string(); }
  std::string UnitText(const std::string& name) const {
    std::string text;
    (void)platform::ReadWholeFile(Folder() + "/" + name + ".service", &text);
    return text;
  }
  TempDir dir_;
};

// systemd itself checks that the written unit is valid and that escaped
// characters do not turn into specifiers, variables or a second command.
TEST_F(ServiceDefinitionTest, UnitFileKeepsAwkwardCommandLinesLiteral) {
  // To systemd % starts a specifier, $ a variable and a backslash an escape, and a lone ;
  // separates two commands.
  const std::string command = "\"/bin/echo\" 100% $HOME a\\b ; end";
  platform::ServiceDefinition definition{"Daemon 50% done", command, true, true};
  ASSERT_EQ(platform::CreateServiceDefinition(Folder(), "tarvo-x", definition), 0);

  platform::ServiceDefinition read;
  ASSERT_EQ(platform::ReadServiceDefinition(Folder(), "tarvo-x", &read), 0);
  // Reading undoes the escaping, so callers get back the command line they passed in and not its
  // form in the file.
  EXPECT_EQ(read.command_line, command);
  EXPECT_EQ(read.display_name, "Daemon 50% done");
  EXPECT_TRUE(read.auto_start);
  EXPECT_TRUE(read.restart_on_failure);

  // The semicolon makes the echo run after a failure too, so the exit status always reaches the
  // output that is searched below.
  std::string verify = RunCommand("cd " + ShellQuote(Folder()) +
                                  " && systemd-analyze verify --man=no tarvo-x.service 2>&1;"
                                  " echo rc=$?");
  EXPECT_NE(verify.find("rc=0"), std::string::npos) << verify << "\n" << UnitText("tarvo-x");
}

TEST_F(ServiceDefinitionTest, ChangeRewritesOnlyDescriptionAndCommand) {
  platform::ServiceDefinition definition{"Old", "\"/bin/old\"", false, false};
  ASSERT_EQ(platform::CreateServiceDefinition(Folder(), "svc", definition), 0);
  // An administrator's own lines stay.
  std::string text = UnitText("svc") + "\n[Install]\nWantedBy=custom.target\n";
  // The 10 is the length of "[Service]\n", which places the new line directly below the section
  // heading.
  text.insert(text.find("[Service]\n") + 10, "User=tarvo\n");
  ASSERT_EQ(platform::WriteFileAtomically(Folder() + "/svc.service", text, 0644), 0);

  ASSERT_EQ(platform::ChangeServiceDefinition(Folder(), "svc", "New", "\"/bin/new\" -a"), 0);
  // The definition was created without restarting, so this call has to add both restart lines and
  // leave the rest of the file alone.
  ASSERT_EQ(platform::SetServiceRestartOnFailure(Folder(), "svc"), 0);
  std::string changed = UnitText("svc");
  EXPECT_NE(changed.find("Description=New\n"), std::string::npos);
  EXPECT_NE(changed.find("ExecStart=\"/bin/new\" -a\n"), std::string::npos);
  EXPECT_NE(changed.find("User=tarvo\n"), std::string::npos);
  EXPECT_NE(changed.find("WantedBy=custom.target\n"), std::string::npos);
  EXPECT_NE(changed.find("Restart=on-failure\nRestartSec=0\n"), std::string::npos);
  EXPECT_EQ(changed.find("Old"), std::string::npos);
}

TEST_F(ServiceDefinitionTest, RefusesNamesAndTextsThatCouldEscapeTheFile) {
  platform::ServiceDefinition good{"d", "\"/bin/true\"", true, false};
  // A line break in the description would end that setting and turn the rest into a directive of
  // its own.
  platform::ServiceDefinition new_line{"d\nExecStartPre=/bin/evil", "\"/bin/true\"", true, false};
  // A name becomes part of a file path, so a path separator, a leading dot, a space and an empty
  // name are all refused before any file is made.
  EXPECT_EQ(platform::CreateServiceDefinition(Folder(), "../evil", good), EINVAL);
  EXPECT_EQ(platform::CreateServiceDefinition(Folder(), ".hidden", good), EINVAL);
  EXPECT_EQ(platform::CreateServiceDefinition(Folder(), "with space", good), EINVAL);
  EXPECT_EQ(platform::CreateServiceDefinition(Folder(), "", good), EINVAL);
  EXPECT_EQ(platform::CreateServiceDefinition(Folder(), "ok", new_line), EINVAL);
  EXPECT_EQ(platform::DeleteServiceDefinition(Folder(), "../x"), EINVAL);
  // The -A option lists dot files as well, so a unit written for .hidden would show up here.
  EXPECT_EQ(RunCommand("ls -A " + ShellQuote(Folder())), "");
}

TEST_F(ServiceDefinitionTest, StopRunsTheStopCommandWithTheUnitName) {
  platform::ServiceDefinition definition{"d", "\"/bin/true\"", true, false};
  ASSERT_EQ(platform::CreateServiceDefinition(Folder(), "svc", definition), 0);
  std::string log = Folder() + "/stop.log";
  // The unit name is appended as the last argument, and sh -c takes the first argument after its
  // script as $0, so the log records the name.
  platform::SetServiceStopCommand({"sh", "-c", "echo \"$0\" > " + ShellQuote(log)});
  EXPECT_EQ(platform::StopServiceUnit(Folder(), "svc"), 0);
  EXPECT_EQ(RunCommand("cat " + ShellQuote(log)), "svc.service");
  EXPECT_EQ(platform::StopServiceUnit(Folder(), "missing"), ENOENT);
  platform::SetServiceStopCommand({"false"});
  // A stop command that exits with a failure is reported as ESRCH, which keeps it apart from
  // ENOENT for a unit without a file.
  EXPECT_EQ(platform::StopServiceUnit(Folder(), "svc"), ESRCH);
  // The stop command is a setting of the process and not of the fixture, so false must not stay in
  // place for later tests.
  platform::SetServiceStopCommand({"systemctl", "--no-block", "stop"});
}

}  // namespace
