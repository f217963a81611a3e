#include "host/service_status.h"

#include <atomic>
#include <string>

#include "platform/service_notify.h"

namespace {

std::atomic<bool> registered{false};
std::atomic<void (*)(int)> listener{nullptr};

// The notify protocol's words: READY when running, STOPPING from the first
// stop report on; the state's name as the status text.
std::string NotifyText(int state) {
  std::string text;
  if (state == kServiceRunning) text = "READY=1\n";
  if (state == kServiceStopPending) text = "STOPPING=1\n";
  return text + "STATUS=" + ServiceStateName(state);
}

}  // namespace

const char* ServiceStateName(int state) {
  switch (state) {
    case kServiceStopped:
      return "stopped";
    case kServiceStartPending:
      return "start pending";
    case kServiceStopPending:
      return "stop pending";
    case kServiceRunning:
      return "running";
    default:
      return "";
  }
}

void SetServiceStatusRegistered(bool value) { registered.store(value); }

bool IsServiceStatusRegistered() { return registered.load(); }

void ReportServiceStatus(int state) {
  if (!registered.load()) return;
  if (auto fn = listener.load()) fn(state);
  // The status record's result is not used either: a manager that stopped
  // listening cannot be told anything.
  (void)platform::NotifyServiceManager(NotifyText(state).c_str());
}

void SetServiceStatusListener(void (*fn)(int state)) { listener.store(fn); }
