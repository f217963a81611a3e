#include "elements/element_settings.h"

#include <cstring>

#include "util/global_settings.h"

bool IgnoreReadOnlyErrors = false;
bool ForceLocalDate = false;
bool LargeFieldsMode = false;
bool XmlDataAttributes = false;
bool ElemIncludeModified = false;
bool XmlExportTabs = true;
bool SortIgnoreCase = true;

void ReadElementSettings() {
  IgnoreReadOnlyErrors = IsGlobalSettingOn("IGNORE-READ-ONLY-ERRORS");
  XmlDataAttributes = IsGlobalSettingOn("XML-DATA-ATTRIBUTES");
  ElemIncludeModified = IsGlobalSettingOn("ELEM-INCLUDE-MODIFIED");
  XmlExportTabs =
      GlobalSettings.GetValue("XML-EXPORT-TABS") == nullptr || IsGlobalSettingOn("XML-EXPORT-TABS");
  SortIgnoreCase = GlobalSettings.GetValue("SORT-IGNORE-CASE") == nullptr ||
                   IsGlobalSettingOn("SORT-IGNORE-CASE");
  const char* force_local = GlobalSettings.GetValue("FORCE-LOCAL-DATE");
  ForceLocalDate =
      force_local != nullptr && (strcmp(force_local, "1") == 0 || strcmp(force_local, "true") == 0);
}
