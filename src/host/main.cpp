// tarvo: the application server's process entry (process_entry.h).
#include "elements/elem_json.h"
#include "elements/element_settings.h"
#include "elements/xm_elem.h"
#include "elements/xm_multi_elem.h"
#include "forms/form_settings.h"
#include "host/daemon_host.h"
#include "host/process_entry.h"
#include "script/script_console.h"
#include "scriptlib/script_runtime.h"

namespace {

// Runs on the daemon thread once the settings are read, before any script.
int StartRuntime() {
  ReadFormSettings();
  ReadElementSettings();
  RegisterElemJsonWriter();
  RegisterXmElemMembers();
  RegisterXmMultiElemMembers();
  return InitScriptRuntime();
}

}  // namespace

int main(int argc, char** argv) {
  InstallScriptConsoleHooks();
  GetServerHooks().start_script_runtime = &StartRuntime;
  return TarvoMain(argc, argv);
}
