// Operations on the structure of an application at run time: package
// databases, storage folders, modules and tenants.
#include <cstring>

#include "app/app_module.h"
#include "app/app_service_hooks.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/thread_error.h"
#include "forms/form_settings.h"
#include "host/disk_files.h"
#include "storage/bm_file_package.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"
#include "util/file_path.h"

bool XmApplication::IsPackageDb(const BmStr& name) {
  XmDbSpec* spec = ObtainDbSpec(name);
  return spec != nullptr && spec->package;
}

BmStr XmApplication::GetDbFilePath(const BmStr& name) {
  return JoinPath(GetAppDirectoryPath(), StrConcat(name, BmStr::FromText(".xfp")));
}

int XmApplication::SetDbHostDir(const BmStr& name, const BmUrl& dir_url) {
  BmStr path;
  if (int status = dir_url.ToFilePath(&path)) return status;
  // A restricted application keeps its databases inside its own folders.
  if (int status = CheckPathAllowed(path)) return status;
  XmDbSpec* spec = ObtainDbSpec(name);
  if (spec == nullptr) return 5;
  spec->storageDir = path;
  return 0;
}

int XmApplication::SetDbFilePackage(const BmStr& name, BmObject* package) {
  // Package reads take the object for a file package (script class
  // "FilePackage"): nothing else is accepted.
  auto* file_package = dynamic_cast<BmFilePackage*>(package);
  if (file_package == nullptr) return 3;
  XmDbSpec* spec = ObtainDbSpec(name);
  if (spec == nullptr) return 5;
  if (!spec->package) return 3;
  XmDb* db = nullptr;
  if (int status = ObtainDb(name, &db)) return status;
  return db->SetPackage(file_package);
}

bool XmApplication::AppModuleUsed(const BmStr& name) const { return FindModule(name) != nullptr; }

int XmApplication::FetchAppModule(const BmStr& name) {
  if (FindModule(name) != nullptr) return 0;
  (void)defaultDbName.SetIfEmpty(BmStr::FromText("data"));  // a name already set stays
  ObjectModel = true;
  if (int status = LoadModule(name, false)) return status;
  AppModule* module = modules[modules.count - 1];
  if (int status = LoadModuleSamples(module)) return status;
  if (int status = PrepareModule(module)) return status;
  if (int status = InitModule(module)) return status;
  return StartModule(module);
}

int RegisterTenantApplication(const BmStr& tenant_id, const BmStr& app_dir, const BmStr& data_dir) {
  if (!MultiTenantMode) return RaiseError("Multi-tenant mode is not enabled");
  // Only the global application makes tenants; a tenant never makes another.
  if (GetCurrentApplication() != GlobalApplication()) return RaiseError("Prohibited");
  if (auto start = GetAppServiceHooks().start_tenant) return start(tenant_id, app_dir, data_dir);
  return RaiseError("Tenants are not available in this program");
}
