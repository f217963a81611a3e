// tarvo: the application server's process entry (process_entry.h).
#include "documents/save_hooks.h"
#include "elements/elem_json.h"
#include "elements/element_settings.h"
#include "forms/form_settings.h"
#include "host/daemon_host.h"
#include "host/process_entry.h"
#include "script/script_console.h"
#include "scriptlib/script_runtime.h"
#include "storage/storage_hooks.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db_registry.h"

namespace {

// Runs on the daemon thread once the settings are read, before any script.
int StartRuntime() {
  ReadFormSettings();
  ReadElementSettings();
  RegisterElemJsonWriter();
  CurrentDbRegistry().ReadListSettings();
  RegisterXmCatalogMembers();
  return InitScriptRuntime();
}

}  // namespace

int main(int argc, char** argv) {
  RecordDocMainThread();  // the thread that may run OnClientSave
  InstallScriptConsoleHooks();
  InstallStorageHooks();
  GetServerHooks().start_script_runtime = &StartRuntime;
  return TarvoMain(argc, argv);
}
