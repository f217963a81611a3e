/*
 * Sets up and takes down the application object, and holds the single table of service hooks that
 * is made on first use. The database registry gets its capacity and its way back to the
 * application in the constructor, before any database can be added.
 */
#include "app/xm_application.h"

#include "app/app_service_hooks.h"
#include "app/restricted_zone.h"
#include "forms/xm_form_elem.h"

XmApplication::XmApplication(bool is_main) : isMain(is_main) {
  databases.maxDbs = kDefaultDbCapacity;
  databases.owner = this;
}

XmApplication::~XmApplication() {
  for (RestrictedZone* zone : restrictedZones_) delete zone;
  restrictedZones_.Free();
  for (BmStr* dir : allowedDirs) delete dir;
  allowedDirs.Free();
  if (appConfigObject != nullptr) appConfigObject->Release();
  delete ftTask;
}

BmStr XmApplication::GetClassName() const { return BmStr::FromText("XmApplication"); }

int XmApplication::BindEventHandlers(const XmFormElem* form_elem) {
  // The order must follow AppEventHandler, as one index serves both: entry 2, "OnCheckAuth", fills
  // the kAppOnCheckAuth slot.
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
