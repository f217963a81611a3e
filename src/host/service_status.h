// The service states a process run by a service manager reports.
//
// Stands in for the service control manager's status reports: each report
// goes to the service manager's notify socket (platform/service_notify.h),
// and to a listener that tests set. Reports are made only while the service
// status is registered (service mode, between DaemonServiceMain's start and
// the process's end).
#pragma once

// The state values of the service status record.
enum ServiceState : int {
  kServiceStopped = 1,
  kServiceStartPending = 2,
  kServiceStopPending = 3,
  kServiceRunning = 4,
};

// "stopped", "start pending", "stop pending", "running"; "" otherwise.
const char* ServiceStateName(int state);

// Turns reports on (the service status handle exists) or off.
void SetServiceStatusRegistered(bool registered);
bool IsServiceStatusRegistered();

// Reports a state when the status is registered; any thread.
void ReportServiceStatus(int state);

// Test seam: called with every report made; null for none.
void SetServiceStatusListener(void (*listener)(int state));
