// tarvo: the application server's process entry (process_entry.h).
#include "host/daemon_host.h"
#include "host/process_entry.h"
#include "script/script_console.h"
#include "scriptlib/script_runtime.h"

int main(int argc, char** argv) {
  InstallScriptConsoleHooks();
  GetServerHooks().start_script_runtime = &InitScriptRuntime;
  return TarvoMain(argc, argv);
}
