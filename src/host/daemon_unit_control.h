// Starting a service and asking its state, through the service manager's
// commands (the service layer of daemon_service.h owns the definitions).
//
// Start: the start command (default "systemctl --no-block start") with
// "<name>.service" appended; it does not wait for the service to come up.
// State: the state command (default "systemctl show -p ActiveState
// --value") with the unit appended; its first output line is the unit's
// active state: "active" 1, "activating" 2, "deactivating" 3, anything else
// (inactive, failed, unknown) 0. Both run without a shell, from an argument
// vector; tests replace the commands by fakes. The commands are set before
// the calls that use them; any thread may call.
#pragma once

#include <string>
#include <vector>

#include "base/bm_str.h"

// The service manager must open (the "errors.unable_to_open_scm" failure)
// and the service be defined; a command that fails or cannot start gives
// the mapped ESRCH.
[[nodiscard]] int StartDaemonService(const BmStr& service_name);
[[nodiscard]] int GetDaemonServiceState(const BmStr& service_name, int* state);

// The program and first arguments of each command.
void SetServiceStartCommand(const std::vector<std::string>& command);
void SetServiceStateCommand(const std::vector<std::string>& command);
