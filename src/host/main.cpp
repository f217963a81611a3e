// tarvo: the application server's process entry (process_entry.h).
#include "host/daemon_host.h"
#include "host/process_entry.h"
#include "host/server_config.h"
#include "net/http_client_settings.h"
#include "script/script_console.h"
#include "scriptlib/script_runtime.h"

int main(int argc, char** argv) {
  InstallScriptConsoleHooks();
  GetServerHooks().start_script_runtime = &InitScriptRuntime;
  GetServerConfigHooks().before_global_settings = &ReadHttpClientSettings;
  return TarvoMain(argc, argv);
}
