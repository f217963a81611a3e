// Structure methods of the application script object: the application's
// folder, its databases' storage folders and package files, its
// specification and modules, and tenants of a multi-tenant server. Each
// is a thin face of an XmApplication operation (app_structure.cpp).
#include "app/caller_access.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/status_code.h"
#include "doc_def_member_rows.h"
#include "storage/xm_db.h"

namespace {


int GetAppSpecDirectoryPath(BmObject*, JsArgList*, JsEnvironment*, const JsSourcePos&,
                            BmVariant* result) {
  return SetTextResult(result, GetCurrentApplication()->appDir);
}

int SetDbHostDir(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                 BmVariant*) {
  if (args->count < 2) return 16;
  BmUrl dir_url;
  if (int status = ResolveUrlArgument(*(*args)[1], position, &dir_url)) return status;
  return GetCurrentApplication()->SetDbHostDir((*args)[0]->ToStr(), dir_url);
}

int GetDbFilePath(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                  BmVariant* result) {
  if (args->count < 1) return 16;
  return SetTextResult(result, GetCurrentApplication()->GetDbFilePath((*args)[0]->ToStr()));
}

int IsPackageDb(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  if (args->count < 1) return 16;
  result->SetBool(GetCurrentApplication()->IsPackageDb((*args)[0]->ToStr()));
  return 0;
}

int SetDbFilePackage(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (args->count < 2) return 16;
  BmObject* package = nullptr;
  if (int status = (*args)[1]->ToObject(&package)) return status;
  return GetCurrentApplication()->SetDbFilePackage((*args)[0]->ToStr(), package);
}

// Code kept from the system (a tenant's) fetches only the databases its
// application declares or has open: a new name would add a database, its
// folder and its catalogs for any text a page passes on.
int FetchDb(BmObject*, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
            BmVariant* result) {
  if (args->count < 1) return 16;
  XmApplication* app = GetCurrentApplication();
  const BmStr name = (*args)[0]->ToStr();
  if (!CallerMayUseSystemAccess(env) && app->FindDbSpec(name) == nullptr &&
      app->databases.FindDb(name) == nullptr) {
    return kStatusRestricted;
  }
  XmDb* db = nullptr;
  if (int status = app->ObtainDb(name, &db)) return status;
  return SetObjectResult(result, db);
}

int LoadAppSpec(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (args->count < 1) return 16;
  XmApplication* app = GetCurrentApplication();
  app->moduleName.Set((*args)[0]->ToStr());
  return app->LoadSpec();
}

int FetchAppModule(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (args->count < 1) return 16;
  return GetCurrentApplication()->FetchAppModule((*args)[0]->ToStr());
}

int AppModuleUsed(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                  BmVariant* result) {
  if (args->count < 1) return 16;
  result->SetBool(GetCurrentApplication()->AppModuleUsed((*args)[0]->ToStr()));
  return 0;
}

int RegisterTenant(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (args->count < 3) return 16;
  return RegisterTenantApplication((*args)[0]->ToStr(), (*args)[1]->ToStr(), (*args)[2]->ToStr());
}

using namespace doc_def_access;

// Everything but AppModuleUsed changes the application, reaches files or
// shows the server's folders: restricted code is refused.
constexpr DocDefMethodRow kStructureMethods[] = {
    {"GetAppSpecDirectoryPath", GetAppSpecDirectoryPath, kUnrestricted},
    {"SetDbHostDir", SetDbHostDir, kUnrestricted},
    {"GetDbFilePath", GetDbFilePath, kUnrestricted},
    {"IsPackageDb", IsPackageDb, kUnrestricted},  // makes an empty record for a new name
    {"SetDbFilePackage", SetDbFilePackage, kUnrestricted},
    {"FetchDb", FetchDb, kUnrestricted},
    {"LoadAppSpec", LoadAppSpec, kUnrestricted},
    {"FetchAppModule", FetchAppModule, kUnrestricted},
    {"AppModuleUsed", AppModuleUsed, kApplication},
    {"RegisterTenantApplication", RegisterTenant, kUnrestricted},
};

}  // namespace

void RegisterDocDefStructureMethods(JsMethodTable* methods) { InsertDocDefRows(methods, kStructureMethods); }
