// Installing, reconfiguring, removing and stopping the service of a daemon.
//
// The service manager of this platform is a folder of service definition
// files (platform/service_definition.h; SetServiceFolder chooses it, by
// default /etc/systemd/system). Opening the manager checks that the folder
// can be written: without that right every operation fails with status 8
// and the localised "errors.unable_to_open_scm" text, the system's reason
// inside. Names and texts are in the process code page. Nothing is kept
// between calls; any thread may call.
#pragma once

#include <cstdint>
#include <string>

#include "base/bm_str.h"

// Rights asked of the manager; every operation asks for all three.
enum ServiceManagerAccess : uint32_t {
  kServiceManagerRead = 0x1,
  kServiceManagerWrite = 0x2,
  kServiceManagerExecute = 0x4,
  kServiceManagerAll = 0x7,
};

// An open service manager: the definition folder.
struct ServiceManagerHandle {
  std::string folder;
  uint32_t access = 0;
};

[[nodiscard]] int OpenServiceManager(ServiceManagerHandle* manager, uint32_t desired_access);

// Creates the service (automatic start) or, when it exists, changes its
// command line ("\"<program>\"" and, with arguments, a blank and the
// arguments) and display name, keeping its start type. With
// restart_on_failure the service restarts at once after a failure. A
// refused change, creation or open is written to the default log with the
// system's reason and gives 3 (the thread's error is left alone).
[[nodiscard]] int InstallDaemonService(const BmStr& service_name, const BmStr& display_name,
                                       const BmStr& program_path, const BmStr& arguments,
                                       bool restart_on_failure);

// A service that does not exist counts as removed (0). A refused deletion
// is logged and gives 3; another open failure gives its mapped status.
[[nodiscard]] int RemoveDaemonService(const BmStr& service_name);

// Asks the service manager to stop the service and does not wait. Any
// failure, a missing service included, gives its mapped status.
[[nodiscard]] int StopDaemonService(const BmStr& service_name);

// The service command line for a program and its arguments.
BmStr MakeServiceCommandLine(const BmStr& program_path, const BmStr& arguments);
