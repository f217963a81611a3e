// Status reports to a service manager.
//
// Stands in for the service status calls of the service control manager:
// a process started by a service manager that set NOTIFY_SOCKET hears its
// state changes as datagrams of "KEY=value" lines on that socket (the
// protocol systemd's Type=notify services speak). Without NOTIFY_SOCKET the
// reports go nowhere.
#pragma once

namespace platform {

// Sends the text to $NOTIFY_SOCKET ('@' at its start names an abstract
// socket). 0 when sent or when no manager listens; otherwise the errno value.
[[nodiscard]] int NotifyServiceManager(const char* text);

}  // namespace platform
