// tarvo: the application server's process entry (process_entry.h).
#include "documents/save_hooks.h"
#include "documents/xm_module.h"
#include "elements/elem_json.h"
#include "elements/element_settings.h"
#include "elements/xm_elem.h"
#include "elements/xm_multi_elem.h"
#include "forms/form_settings.h"
#include "host/daemon_host.h"
#include "host/process_entry.h"
#include "host/server_config.h"
#include "net/http_client_settings.h"
#include "net/method_reference.h"
#include "net/websocket_client.h"
#include "script/script_console.h"
#include "scriptlib/script_runtime.h"
#include "storage/bm_file_package.h"
#include "storage/db_url_schemes.h"
#include "storage/storage_hooks.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_script.h"
#include "xdb/xdb_storage.h"

namespace {

// Runs on the daemon thread once the settings are read, before any script.
int StartRuntime() {
  ReadFormSettings();
  ReadElementSettings();
  RegisterElemJsonWriter();
  CurrentDbRegistry().ReadListSettings();
  // The document model's member tables, in the module's order.
  SetXmModuleStep(kXmModuleElemMembers, &RegisterXmElemMembers);
  SetXmModuleStep(kXmModuleMultiElemMembers, &RegisterXmMultiElemMembers);
  SetXmModuleStep(kXmModuleDbMembers, &RegisterXmDbMembers);
  SetXmModuleStep(kXmModuleCatalogMembers, &RegisterXmCatalogMembers);
  InitXmModule();
  RegisterXdbCatalogKind();  // block-file catalogs are the default storage
  RegisterUrlSchemes();      // x-app, x-local, x-db-obj: before any application loads
  if (int status = InitScriptRuntime()) return status;
  // Script classes of the folders above the script library, whose start-up
  // registers the classes below it.
  if (int status = RegisterFilePackageClass()) return status;
  if (int status = RegisterMethodReferenceClass()) return status;
  return RegisterWebSocketClientClass();
}

}  // namespace

int main(int argc, char** argv) {
  RecordDocMainThread();  // the thread that may run OnClientSave
  InstallScriptConsoleHooks();
  InstallStorageHooks();
  GetServerHooks().start_script_runtime = &StartRuntime;
  GetServerConfigHooks().before_global_settings = &ReadHttpClientSettings;
  return TarvoMain(argc, argv);
}
