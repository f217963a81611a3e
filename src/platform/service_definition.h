// Service definitions: the stand-in for the service manager's database.
//
// A service is a systemd unit file "<name>.service" in a configurable
// folder (default /etc/systemd/system). Installing writes the file,
// removing deletes it; loading and enabling the unit is left to the
// administrator (systemctl daemon-reload / enable). The right to manage
// services is the right to write that folder.
//
// Mapping of the service settings to the unit file:
//   display name          [Unit] Description=
//   command line          [Service] ExecStart=  ('%', '$' and '\' escaped so
//                         systemd reads the text as given; a word that is a
//                         lone ';' is escaped too, so no second command
//                         can be added)
//   automatic start       [Install] WantedBy=multi-user.target
//   restart on failure    [Service] Restart=on-failure, RestartSec=0
// Changing a definition rewrites only Description= and ExecStart=; every
// other line, the start type included, stays as the file has it.
// A service name may hold ASCII letters, digits and ":_.-@" (systemd's
// unit-name characters) and may not start with '.'; texts may hold no
// control character. Anything else is EINVAL, so no input can name a file
// outside the folder or add lines to a unit file.
// Functions return 0 or an errno value. Files are replaced atomically.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct ServiceDefinition {
  std::string display_name;
  std::string command_line;
  bool auto_start = false;
  bool restart_on_failure = false;
};

void SetServiceFolder(const std::string& folder);
std::string GetServiceFolder();

// 0 when the folder is a directory the process may write.
[[nodiscard]] int CheckServiceFolder(const std::string& folder);

[[nodiscard]] int ReadServiceDefinition(const std::string& folder, const std::string& name,
                                        ServiceDefinition* definition);
// EEXIST when the service exists.
[[nodiscard]] int CreateServiceDefinition(const std::string& folder, const std::string& name,
                                          const ServiceDefinition& definition);
// ENOENT when the service does not exist.
[[nodiscard]] int ChangeServiceDefinition(const std::string& folder, const std::string& name,
                                          const std::string& display_name,
                                          const std::string& command_line);
[[nodiscard]] int SetServiceRestartOnFailure(const std::string& folder, const std::string& name);
[[nodiscard]] int DeleteServiceDefinition(const std::string& folder, const std::string& name);

// Asks the service manager to stop the service without waiting: runs the
// stop command (default "systemctl --no-block stop <name>.service") with
// the unit name appended. ENOENT when the service is not defined; ESRCH
// when the command fails.
[[nodiscard]] int StopServiceUnit(const std::string& folder, const std::string& name);
// The program and first arguments of the stop command (tests use a fake).
void SetServiceStopCommand(const std::vector<std::string>& command);

}  // namespace platform
