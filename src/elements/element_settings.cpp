/*
 * Holds the process-wide element switches and fills five of them from the global settings;
 * LargeFieldsMode is not touched here.
 */
#include "elements/element_settings.h"

#include "util/global_settings.h"

bool IgnoreReadOnlyErrors = false;
bool ForceLocalDate = false;
bool LargeFieldsMode = false;
bool XmlDataAttributes = false;
bool ElemIncludeModified = false;
bool SortIgnoreCase = true;

void ReadElementSettings() {
  IgnoreReadOnlyErrors = IsGlobalSettingOn("IGNORE-READ-ONLY-ERRORS");
  XmlDataAttributes = IsGlobalSettingOn("XML-DATA-ATTRIBUTES");
  ElemIncludeModified = IsGlobalSettingOn("ELEM-INCLUDE-MODIFIED");
  // Absence is tested apart, so only a value that is present and not on clears this switch.
  SortIgnoreCase = GlobalSettings.GetValue("SORT-IGNORE-CASE") == nullptr ||
                   IsGlobalSettingOn("SORT-IGNORE-CASE");
  ForceLocalDate = IsGlobalSettingOn("FORCE-LOCAL-DATE");
}
