/*
 * Puts statuses and error texts on top of the platform's daemon markers. Publishing, finding and
 * withdrawing all convert the name through SystemName, so they agree on the mark. Stopping looks
 * up the process first and then signals the one it found.
 */
#include "host/daemon_window.h"

#include <errno.h>

#include <string>

#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "host/system_error_text.h"
#include "host/system_text.h"

namespace {

std::string SystemName(const BmStr& daemon_name) { return ProcessToSystemText(daemon_name.Text()); }

}  // namespace

bool FindUserDaemonWindow(const BmStr& daemon_name, DaemonWindow* window) {
  return platform::FindDaemonMarker(SystemName(daemon_name), window);
}

int StopUserDaemon(const BmStr& daemon_name) {
  DaemonWindow window;
  if (!FindUserDaemonWindow(daemon_name, &window)) return RaiseError("Daemon is not running");
  const int error = platform::SendDaemonStop(window);
  // The daemon can end between the lookup and the signal; ESRCH then gives the same error as
  // finding no mark.
  if (error == ESRCH) return RaiseError("Daemon is not running");
  return error == 0 ? 0 : StatusFromErrno(error);
}

int PublishDaemonWindow(const BmStr& daemon_name) {
  const int error = platform::PublishDaemonMarker(SystemName(daemon_name));
  if (error == 0) return 0;
  std::string folder;
  (void)platform::GetDaemonRuntimeFolder(&folder);  // for the message only
  const std::string line =
      "Cannot mark the daemon in the runtime folder " + folder + ": " + GetErrnoText(error).Text();
  WriteLogLine("", line.c_str(), 255);
  return 3;
}

void WithdrawDaemonWindow(const BmStr& daemon_name) {
  platform::WithdrawDaemonMarker(SystemName(daemon_name));
}
