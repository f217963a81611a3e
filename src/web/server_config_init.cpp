#include "web/server_config_init.h"

#include <cinttypes>
#include <cstdio>

#include "base/bm_alloc.h"
#include "base/bm_error_info.h"
#include "base/log_registry.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "host/console.h"
#include "host/dotnet_host.h"
#include "host/env_variables.h"
#include "host/server_config.h"
#include "net/http_client_settings.h"
#include "platform/os_thread.h"
#include "platform/program_path.h"
#include "platform/thread_random.h"
#include "platform/tick_clock.h"
#include "script/js_global_object.h"
#include "util/file_path.h"
#include "util/file_url_scheme.h"
#include "util/global_settings.h"
#include "util/url_scheme_table.h"

namespace {

BmStr ArgValue(const CommandLineArgs& args, const char* name) {
  const CommandLineArg* arg = args.Find(name);
  return arg != nullptr ? arg->value : BmStr();
}

// The value of the first of the keys that is set and not empty.
BmStr SettingOf(const char* key, const char* fallback_key) {
  const char* value = GlobalSettings.GetValue(key);
  if (value == nullptr || *value == 0) value = GlobalSettings.GetValue(fallback_key);
  return BmStr::FromText(value != nullptr ? value : "");
}

void RegisterCoreLogs() {
  LogParams echo;
  echo.console_echo = true;
  LogParams quiet;
  // Registration fails only when memory runs out; start-up then fails later.
  (void)RegisterLog("tarvo", true, echo);
  (void)RegisterLog("errors", true, echo);
  (void)RegisterLog("critical-error", true, quiet);
}

// The environment variable, else the option of the same name with "-".
BmStr InvocationValue(const CommandLineArgs& args, const char* name) {
  BmStr value = GetEnvVariable(name);
  if (!value.IsEmpty()) return value;
  char option[32];
  snprintf(option, sizeof option, "-%s", name);
  return ArgValue(args, option);
}

// The hosted side names the settings file; it learns the invocation from
// the environment.
int ReadInvocationSettings(const BmStr& id, const BmStr& url, const BmStr& mode, BmStr* path) {
  if (AllocDaemonConsole() == 0) HostOutputMode.store(2);
  if (int status = InitScriptEnvironments()) return status;
  if (auto* register_builtins = GetGlobalFunctionHooks().register_builtin_functions) {
    if (int status = register_builtins()) return status;
  }
  if (int status = SetEnvVariable("inv_id", id.Text())) return status;
  if (int status = SetEnvVariable("inv_url", url.Text())) return status;
  if (int status = SetEnvVariable("inv_mode", mode.IsEmpty() ? "regular" : mode.Text())) {
    return status;
  }
  if (int status = StartDotNetHost()) return status;
  BmVariant result;
  if (int status = DotNetCoreAssembly::Invoke("Kavro.Core.StaticPrime.GetHttpIniPath", nullptr, 0,
                                              &result)) {
    return status;
  }
  *path = result.ToStr();
  uint64_t bad_line = 0;
  if (int status = LoadSettingsFileOfKind(*path, true, false, &bad_line)) {
    return RaiseSettingsFileError(*path, status, bad_line);
  }
  return 0;
}

// "-ini", else Tarvo.ini of the base folder; both in header mode.
int ReadMainSettings(const CommandLineArgs& args, const BmStr& base_dir, BmStr* path) {
  uint64_t bad_line = 0;
  int status;
  if (args.Find("-ini") != nullptr) {
    *path = ArgValue(args, "-ini");
    status = LoadSettingsFileOfKind(*path, false, false, &bad_line);
  } else {
    *path = base_dir.IsEmpty() ? BmStr() : JoinPath(base_dir, BmStr::FromText("Tarvo.ini"));
    status = LoadSettingsFileOfKind(*path, false, false, &bad_line);
    // A malformed file is found: its own message says what is wrong with it.
    if (status != 0 && status != 13) WriteLogLine("tarvo", "Tarvo.ini not found.", 255);
  }
  if (status != 0) return RaiseSettingsFileError(*path, status, bad_line);
  return 0;
}

// Tolerated as a missing file is, but a malformed line is not silent.
void AppendSecondSettings(const BmStr& base_dir) {
  const BmStr second = JoinPath(base_dir, BmStr::FromText("Tarvo1.ini"));
  uint64_t bad_line = 0;
  if (LoadSettingsFileOfKind(second, true, true, &bad_line) != 13) return;
  char message[80];
  snprintf(message, sizeof message, ", line %" PRIu64 ": invalid setting; the rest is ignored",
           bad_line + 1);
  BmStr text = StrConcat(StrConcatText("Settings file ", second), BmStr::FromText(message));
  WriteLogLine("tarvo", text.Text(), 255);
}

}  // namespace

int InitServerConfig(const CommandLineArgs& args) {
  AllocateEmergencyReserve();
  RegisterErrorInfoMembers();
  RegisterCoreLogs();
  // "file" comes first among the URL schemes, before any file is read.
  if (FindUrlScheme(BmStr::FromText("file")) == nullptr) {
    if (int status = RegisterFileUrlScheme()) return status;
  }
  ServerIdentity& identity = EditServerIdentity();
  const BmStr program_dir = BmStr::FromText(platform::GetProgramDirectory().c_str());
  identity.base_dir = program_dir;

  const BmStr inv_id = InvocationValue(args, "inv_id");
  const BmStr inv_url = InvocationValue(args, "inv_url");
  BmStr path;
  if (!inv_id.IsEmpty() && !inv_url.IsEmpty()) {
    if (int status =
            ReadInvocationSettings(inv_id, inv_url, InvocationValue(args, "inv_mode"), &path)) {
      return status;
    }
  } else {
    if (args.Find("-designDir") != nullptr) {
      identity.base_dir = JoinPath(program_dir, ArgValue(args, "-designDir"));
    }
    if (int status = ReadMainSettings(args, identity.base_dir, &path)) return status;
  }

  NameValuePair* ini_path = GlobalSettings.Obtain("TARVO-INI-PATH");
  if (ini_path == nullptr) return 5;
  ini_path->value = path;
  // The log folder may be set there; later lines of this start-up go to it.
  const char* log_dir = GlobalSettings.GetValue("LOG-DIR");
  SetLogDirSetting(log_dir != nullptr ? log_dir : "");
  AppendSecondSettings(identity.base_dir);

  identity.app_id = SettingOf("APP-ID", "DAEMON-ID");
  identity.app_name = SettingOf("APP-NAME", "DAEMON-NAME");
  platform::SeedThreadRand(
      static_cast<uint32_t>(platform::GetTickCount64() + platform::CurrentThreadId()));

  if (int status = ReadHttpClientSettings()) return status;
  if (int status = ReadGlobalSettings()) return status;
  if (IsGlobalSettingOn("LOG-ACTIONS")) (void)RegisterLog("actions", true, {});
  return 0;
}
