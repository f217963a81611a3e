/*
 * Gives the form reader's switches their built-in values and overwrites four of them from
 * GlobalSettings; ObjectModel is left as it stands.
 */
#include "forms/form_settings.h"

#include "util/global_settings.h"

bool ShowDebugMsg = false;
bool ExportIgnoreExistReqDefault = false;
int32_t DefaultStorageType = 2;
bool ObjectModel = false;
bool XmlExportTabs = true;

void ReadFormSettings() {
  ShowDebugMsg = IsGlobalSettingOn("SHOW-DEBUG-MSG");
  ExportIgnoreExistReqDefault = IsGlobalSettingOn("EXPORT-IGNORE-EXIST-REQ");
  // The null test makes a missing key count as on.
  XmlExportTabs =
      GlobalSettings.GetValue("XML-EXPORT-TABS") == nullptr || IsGlobalSettingOn("XML-EXPORT-TABS");
  const char* storage = GlobalSettings.GetValue("DEFAULT-STORAGE-TYPE");
  DefaultStorageType = storage != nullptr && std::string_view(storage) == "xdb" ? 0 : 2;
}
