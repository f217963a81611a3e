#include "server/program_install.h"

#include "ado/xm_sql_storage_provider.h"
#include "app/app_cancel_function.h"
#include "app/app_global_settings.h"
#include "app/app_query_hooks.h"
#include "app/caller_access.h"
#include "app/current_application.h"
#include "app/ui_texts.h"
#include "app/xm_application.h"
#include "app/xm_doc_def_object.h"
#include "app/xm_ext_plugin_connector.h"
#include "base/log_registry.h"
#include "builtins/builtin_functions.h"
#include "builtins/call_map_collector.h"
#include "builtins/code_cache.h"
#include "builtins/global_hook_objects.h"
#include "clientapi/clientapi_install.h"
#include "cluster/cluster_install.h"
#include "documents/save_hooks.h"
#include "dotnet/dotnet_install.h"
#include "documents/xm_doc.h"
#include "documents/xm_module.h"
#include "elements/elem_json.h"
#include "elements/elem_script_hooks.h"
#include "elements/element_settings.h"
#include "elements/xm_elem.h"
#include "elements/xm_multi_elem.h"
#include "elements/xm_std_hier.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "fulltext/fulltext_install.h"
#include "host/daemon_host.h"
#include "host/dotnet_host.h"
#include "host/excel_automation.h"
#include "host/host_hooks.h"
#include "host/server_config.h"
#include "lds/lds_service.h"
#include "mail/mail_classes.h"
#include "mail/mail_install.h"
#include "net/http_client_settings.h"
#include "net/method_reference.h"
#include "net/open_ssl.h"
#include "net/websocket_client.h"
#include "notes/notes_install.h"
#include "request/request_install.h"
#include "resume/cp_parser.h"
#include "resume/cv_phone_pass.h"
#include "screens/screens_install.h"
#include "script/global_code_bindings.h"
#include "script/js_global_object.h"
#include "script/script_console.h"
#include "scriptlib/script_runtime.h"
#include "sql/sql_external_connection.h"
#include "sql/sql_storage_kinds.h"
#include "storage/bm_file_package.h"
#include "storage/catalog_commit.h"
#include "storage/set_db_storage_hook.h"
#include "storage/storage_hooks.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_script.h"
#include "util/global_settings.h"
#include "web/server_config_init.h"
#include "web/server_services.h"
#include "web/sql_pool_snapshot.h"
#include "web/web_hooks.h"
#include "web/web_server.h"
#include "web/web_session.h"
#include "xdb/xdb_agent.h"
#include "xdb/xdb_storage.h"
#include "xquery/xquery_install.h"

namespace {

// The stop flush: every catalog is committed once the other threads have
// stopped (the application's FlushAll takes this over when it exists).
void CommitCatalogsAtStop() {
  (void)CommitAllCatalogs(CurrentDbRegistry());  // each failure is logged
}

}  // namespace

// The script environments and the document model: the start-up's step
// that builds them (RunWebServer runs the application's own steps around
// it). Runs on the daemon thread before any script.
int StartProgramRuntime() {
  ReadFormSettings();
  ReadElementSettings();
  RegisterElemJsonWriter();
  CurrentDbRegistry().ReadListSettings();
  // The document model's member tables, in the module's order.
  SetXmModuleStep(kXmModuleFormMembers, &RegisterXmFormMembers);
  SetXmModuleStep(kXmModuleFormElemMembers, &RegisterXmFormElemMembers);
  SetXmModuleStep(kXmModuleDocDefObject, &RegisterXmDocDefObjectMembers);
  SetXmModuleStep(kXmModuleElemMembers, &RegisterXmElemMembers);
  SetXmModuleStep(kXmModuleMultiElemMembers, &RegisterXmMultiElemMembers);
  SetXmModuleStep(kXmModuleDbMembers, &RegisterXmDbMembers);
  SetXmModuleStep(kXmModuleCatalogMembers, &RegisterXmCatalogMembers);
  SetXmModuleStep(kXmModuleExtPluginFunctions, &RegisterXmApplicationMembers);
  SetXmModuleStep(kXmModuleExtPluginClass, &RegisterXmExtPluginConnectorMembers);
  SetXmModuleStep(kXmModuleContentParser, &RegisterContentParserMembers);
  InitXmModule();
  RegisterXdbCatalogKind();  // block-file catalogs are the default storage
  if (int status = InitScriptRuntime()) return status;
  if (int status = RegisterXmlHierFunctions()) return status;
  InstallAppScriptObject();  // the environments exist now
  if (int status = RegisterStoreHookScriptFunctions()) return status;
  // Quiet catalogs reach their files in the background (the application's
  // load starts it when the application exists).
  if (int status = StartXdbAgent(&CurrentDbRegistry())) return status;
  // Script classes of the folders above the script library, whose start-up
  // registers the classes below it.
  if (int status = RegisterFilePackageClass()) return status;
  if (int status = RegisterMethodReferenceClass()) return status;
  if (int status = RegisterWebSocketClientClass()) return status;
  if (int status = RegisterMailScriptFunctions()) return status;
  if (int status = RegisterSqlConnectionClass()) return status;
  if (int status = RegisterCancelFunction()) return status;
  if (int status = RegisterContentParserFunction()) return status;
  InstallResumePhonePass();
  if (int status = RegisterExtPluginConnectorFunction()) return status;
  if (int status = InstallNativeScriptClassAccess()) return status;
  if (int status = InstallDocDefMemberAccess()) return status;
  // Last: the names the folders above bound count once.
  if (int status = RegisterBuiltinFunctions()) return status;
  // No native function reaches a script without its declared class.
  return CheckGlobalBindingsDeclared();
}

void InstallProgram() {
  // Before anything can reach OpenSSL: it takes the program's allocator
  // only before its first allocation (a failure is retried when TLS starts).
  (void)LoadOpenSslLibraries();
  InstallLogHooks();          // base: the named logs
  InstallHostHooks();         // host, with the layered file access and the disk below it
  RegisterExcelAutomation();  // the in-process Excel that reads workbooks
  InstallScriptConsoleHooks();
  RecordDocMainThread();  // the thread that may run OnClientSave
  InstallStorageHooks();
  RegisterSqlStorageKinds();
  InstallAppHooks();  // after storage: the application's registries win
  InstallWebServer();
  InstallRequestObjects();
  InstallClientApi();
  InstallAdo();  // the ADO document storage of MS SQL Server and Oracle
  InstallXQuery();
  InstallLds();
  InstallCluster();  // tenants; the stop flushes them before the main application
  InstallDotNet();  // the hosted runtime behind the core assembly's statics
  InstallFullText();
  InstallMail();     // header words, MTOM part readers, received mail
  InstallScreens();  // combo forms
  InstallNotes();    // the settings' Notes loading and the Notes script classes
  // What the program itself connects across folders.
  GetWebAppHooks().sql_pool = &SnapshotSqlPool;  // the status page's SQL tables
  GetElemScriptHooks().current_auth_object = &GetCurrentAuthObject;
  GetServerHooks().init_server_config = &InitServerConfig;
  GetServerHooks().start_script_runtime = &StartProgramRuntime;
  GetGlobalFunctionHooks().register_builtin_functions = &RegisterBuiltinFunctions;
  GetServerServiceHooks().middleware_object = &GlobalMiddlewareObject;
  // The code cache is native: "CODE-CACHE" works without a hosted runtime.
  RegisterDotNetStaticMethod("Kavro.Core.CodeCache.GetCodeCache", &GetNativeCodeCache);
  RegisterDotNetClass("Kavro.Core.CallMap", &CreateCallMapCollector);  // CollectCallMap's collector
  GetServerConfigHooks().after_global_settings = &ReadAppGlobalSettings;
  (void)AddProcessExitCallback(&CommitCatalogsAtStop);  // always 0
}
