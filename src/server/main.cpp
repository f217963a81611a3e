// tarvo: the application server's process entry (process_entry.h).
#include "documents/save_hooks.h"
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
#include "storage/catalog_commit.h"
#include "storage/storage_hooks.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db_registry.h"
#include "xdb/xdb_agent.h"
#include "xdb/xdb_storage.h"

namespace {

// Runs on the daemon thread once the settings are read, before any script.
int StartRuntime() {
  ReadFormSettings();
  ReadElementSettings();
  RegisterElemJsonWriter();
  RegisterXmElemMembers();
  RegisterXmMultiElemMembers();
  CurrentDbRegistry().ReadListSettings();
  RegisterXmCatalogMembers();
  RegisterXdbCatalogKind();  // block-file catalogs are the default storage
  if (int status = InitScriptRuntime()) return status;
  // Quiet catalogs reach their files in the background (the application's
  // load starts it when the application exists).
  if (int status = StartXdbAgent(&CurrentDbRegistry())) return status;
  // Script classes of the folders above the script library, whose start-up
  // registers the classes below it.
  if (int status = RegisterFilePackageClass()) return status;
  if (int status = RegisterMethodReferenceClass()) return status;
  return RegisterWebSocketClientClass();
}

// The stop flush: every catalog is committed once the other threads have
// stopped (the application's FlushAll takes this over when it exists).
void CommitCatalogsAtStop() {
  (void)CommitAllCatalogs(CurrentDbRegistry());  // each failure is logged
}

}  // namespace

int main(int argc, char** argv) {
  RecordDocMainThread();  // the thread that may run OnClientSave
  InstallScriptConsoleHooks();
  InstallStorageHooks();
  GetServerHooks().start_script_runtime = &StartRuntime;
  GetServerConfigHooks().before_global_settings = &ReadHttpClientSettings;
  (void)AddProcessExitCallback(&CommitCatalogsAtStop);  // always 0
  return TarvoMain(argc, argv);
}
