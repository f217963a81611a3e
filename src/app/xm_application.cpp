#include "app/xm_application.h"

#include "app/app_module.h"
#include "app/app_service_hooks.h"
#include "app/restricted_zone.h"
#include "documents/xm_doc.h"
#include "forms/xm_form_elem.h"
#include "storage/xm_db.h"

XmApplication::XmApplication(bool is_main) : isMain(is_main) {
  databases.maxDbs = kDefaultDbCapacity;
  databases.owner = this;
}

XmApplication::~XmApplication() {
  // The documents this application's set-up listed with its databases.
  for (uint64_t i = 0; i < databases.DbCount(); ++i) {
    XmDb* db = databases.DbAt(i);
    for (uint64_t j = 0; j < db->sharedDocs.Count(); ++j) {
      if (XmDoc* doc = db->sharedDocs.At(j)) doc->Release();
    }
  }
  for (AppModule* module : modules) delete module;
  modules.Free();
  for (CodeSourceFile* file : codeSourceFiles) delete file;
  codeSourceFiles.Free();
  if (specDoc != nullptr) specDoc->Release();
  if (startDoc != nullptr) startDoc->Release();
  for (RestrictedZone* zone : restrictedZones_) delete zone;
  restrictedZones_.Free();
  for (BmStr* dir : allowedDirs) delete dir;
  allowedDirs.Free();
  if (appConfigObject != nullptr) appConfigObject->Release();
  if (configDoc != nullptr) configDoc->Release();
  if (uiTexts != nullptr) uiTexts->Release();
  if (uiLangDoc != nullptr) uiLangDoc->Release();
  if (ownedStorage_.provider != nullptr) {
    if (XmDb* data = databases.FindDb(BmStr::FromText("data"))) data->ownStorage = nullptr;
    ownedStorage_.close(ownedStorage_.provider);
  }
  delete ftTask;
}

BmStr XmApplication::GetClassName() const { return BmStr::FromText("XmApplication"); }

int XmApplication::BindEventHandlers(const XmFormElem* form_elem) {
  static constexpr const char* kNames[kAppEventHandlerCount] = {
      "OnWebRequest",           "OnWebRequestFinish", "OnCheckAuth",
      "OnGetClientAppInfo",     "OnCheckReadAccess",  "OnCheckWriteAccess",
      "OnCheckCallServerMethod"};
  for (int i = 0; i < kAppEventHandlerCount; ++i) {
    eventHandlers[i] = form_elem != nullptr ? form_elem->ChildByName(kNames[i]) : nullptr;
  }
  return 0;
}

AppServiceHooks& GetAppServiceHooks() {
  static AppServiceHooks hooks;
  return hooks;
}
