/*
 * Installs, removes and stops the daemon's service definition through the platform layer. Each of
 * these operations first calls OpenServiceManager, which checks the service folder and puts it in
 * the handle that the later calls use. Names and command lines are converted to system text on the
 * way to the platform. Platform calls give back errno values, which become either a mapped status
 * or a log line with kServiceFailed.
 */
#include "host/daemon_service.h"

#include <errno.h>

#include <cstring>

#include "base/char_tables.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/ui_text.h"
#include "host/runtime_helpers.h"
#include "host/system_error_text.h"
#include "host/system_text.h"
#include "platform/service_definition.h"

namespace {

constexpr int kServiceFailed = 3;

// Writes the message (UTF-8 source text) and the system's reason to the
// default log at level 255.
void LogServiceFailure(const char* utf8_message, int code) {
  // The literal is UTF-8, so it is converted to the process code page before the reason is joined
  // to it.
  BmStr message = SystemToProcessText(utf8_message, strlen(utf8_message));
  BmStr reason = GetErrnoText(code);
  BmStr line = StrConcat(message, reason);
  WriteLogLine("", line.Text(), 255);
}

std::string Sys(const BmStr& text) { return ProcessToSystemText(text.Text()); }

}  // namespace

int OpenServiceManager(ServiceManagerHandle* manager, uint32_t desired_access) {
  std::string folder = platform::GetServiceFolder();
  int error = platform::CheckServiceFolder(folder);
  if (error != 0) {
    int status = StatusFromErrno(error);
    BmStr text = GetUiText("errors.unable_to_open_scm", "");
    return RaiseUserErrorWithInner(text.Text(), status);
  }
  // The handle is filled only after the folder check passes; on failure it keeps what it held.
  manager->folder = std::move(folder);
  manager->access = desired_access;
  return 0;
}

BmStr MakeServiceCommandLine(const BmStr& program_path, const BmStr& arguments) {
  // The path is quoted even without blanks, so it stays one word: /opt/my app/srv with arguments
  // /s gives "/opt/my app/srv" /s. The arguments are added as they stand, so the caller must quote
  // them where needed.
  BmStr quoted = StrConcatText("\"", program_path);
  quoted = StrConcat(quoted, BmStr::FromText("\""));
  if (arguments.length == 0) return quoted;
  quoted = StrConcat(quoted, BmStr::FromText(" "));
  return StrConcat(quoted, arguments);
}

int InstallDaemonService(const BmStr& service_name, const BmStr& display_name,
                         const BmStr& program_path, const BmStr& arguments,
                         bool restart_on_failure) {
  ServiceManagerHandle manager;
  int status = OpenServiceManager(&manager, kServiceManagerAll);
  if (status != 0) return status;
  std::string name = Sys(service_name);
  std::string display = Sys(display_name);
  std::string command = Sys(MakeServiceCommandLine(program_path, arguments));

  platform::ServiceDefinition existing;
  // The read only decides the case, and the contents of existing are not used. Success means
  // change, ENOENT means create, and any other error stops here, because it does not show whether
  // the service exists.
  int error = platform::ReadServiceDefinition(manager.folder, name, &existing);
  if (error == 0) {
    error = platform::ChangeServiceDefinition(manager.folder, name, display, command);
    if (error != 0) {
      LogServiceFailure("Ошибка изменения параметров службы.\n", error);
      return kServiceFailed;
    }
  } else if (error == ENOENT) {
    platform::ServiceDefinition definition{display, command, true, false};
    error = platform::CreateServiceDefinition(manager.folder, name, definition);
    if (error != 0) {
      LogServiceFailure("Unable to register service.\n", error);
      return kServiceFailed;
    }
  } else {
    LogServiceFailure(ProcessLanguage == Language::kEnglish ? "Unable to open service.\n"
                                                            : "Ошибка открытия службы.\n",
                      error);
    return kServiceFailed;
  }
  // The result is dropped, so an installation whose restart setting fails still returns 0.
  if (restart_on_failure) {
    (void)platform::SetServiceRestartOnFailure(manager.folder, name);  // as the system does
  }
  return 0;
}

int RemoveDaemonService(const BmStr& service_name) {
  ServiceManagerHandle manager;
  int status = OpenServiceManager(&manager, kServiceManagerAll);
  if (status != 0) return status;
  std::string name = Sys(service_name);
  platform::ServiceDefinition existing;
  int error = platform::ReadServiceDefinition(manager.folder, name, &existing);
  // A service that does not exist counts as removed, so removal can be repeated.
  if (error == ENOENT) return 0;
  // A failed read returns its mapped errno without a log line, while a failed delete below is
  // logged and returns kServiceFailed.
  if (error != 0) return StatusFromErrno(error);
  error = platform::DeleteServiceDefinition(manager.folder, name);
  if (error != 0) {
    LogServiceFailure("Unable to remove service.\n", error);
    return kServiceFailed;
  }
  return 0;
}

int StopDaemonService(const BmStr& service_name) {
  ServiceManagerHandle manager;
  int status = OpenServiceManager(&manager, kServiceManagerAll);
  if (status != 0) return status;
  // No definition is read first, so an unknown name is left to StopServiceUnit, whose error goes
  // back to the caller as a status and is not logged here.
  int error = platform::StopServiceUnit(manager.folder, Sys(service_name));
  return error == 0 ? 0 : StatusFromErrno(error);
}
