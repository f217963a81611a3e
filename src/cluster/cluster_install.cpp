/*
 * Connects the cluster code to the rest of the program by storing its functions in shared hook
 * tables, which lets other folders reach it without including its headers. Apart from registering
 * the access table, it only stores pointers: no configuration is read and no thread started here.
 * The tables are written without a lock, so this has to run before other threads use them.
 */
#include "cluster/cluster_install.h"

#include "app/app_service_hooks.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "builtins/builtin_functions.h"
#include "clientapi/access_gate.h"
#include "cluster/app_client.h"
#include "cluster/cluster_api.h"
#include "cluster/cluster_api_methods.h"
#include "cluster/cluster_config.h"
#include "cluster/cluster_task.h"
#include "cluster/db_copier.h"
#include "documents/doc_delete.h"
#include "documents/save_hooks.h"
#include "cluster/multi_tenant.h"
#include "cluster/remote_task.h"
#include "web/dispatch_table.h"
#include "web/server_services.h"
#include "web/web_hooks.h"

void InstallCluster() {
  (void)RegisterAccessTable(&WalkClusterApiMethods);  // the list has room for every table
  GetAppServiceHooks().start_tenant = &StartTenant;
  WebAppHooks& web = GetWebAppHooks();
  web.select_request_tenant = &SelectRequestTenant;
  // Reads the flag at each call, so a mode switched on after installation is seen.
  web.multi_tenant_mode = [] { return MultiTenantMode.load(); };
  web.tenant_name = [](void* application) {
    // The hook's argument is untyped and must point to an XmApplication; null gives an empty name.
    auto* app = static_cast<XmApplication*>(application);
    return app != nullptr ? app->tenantId : BmStr();
  };
  web.flush_applications = &FlushAllTenantApplications;  // tenants first
  ServerServiceHooks& services = GetServerServiceHooks();
  services.enable_multi_tenant_mode = &EnableMultiTenantMode;
  services.load_cluster_config = &LoadClusterConfig;
  services.cluster_is_master = &ClusterIsMaster;
  GetWebDispatchTable().cluster_api = &HandleClusterApi;
  // Installed on every node, master or not: StartClusterTask checks the role when called and
  // returns 0 without a thread elsewhere.
  services.start_cluster_task = &StartClusterTask;
  GetDeleteHooks().enqueue_cluster_delete_doc = &EnqueueClusterDeleteDoc;
  SaveHooks& save = GetSaveHooks();
  save.cluster_master = &ClusterIsMaster;
  save.enqueue_cluster_delete_large_field = &EnqueueClusterDeleteLargeField;
  BuiltinRegistrarHooks& registrars = GetBuiltinRegistrarHooks();
  registrars.app_client = &RegisterAppClientClass;
  registrars.remote_task = &RegisterRemoteTaskClass;
  registrars.db_copier = &RegisterDbCopierClass;
}
