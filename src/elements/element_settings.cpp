#include "elements/element_settings.h"

#include <cstring>

#include "util/global_settings.h"

bool IgnoreReadOnlyErrors = false;
bool ForceLocalDate = false;
bool LargeFieldsMode = false;

void ReadElementSettings() {
  IgnoreReadOnlyErrors = IsGlobalSettingOn("IGNORE-READ-ONLY-ERRORS");
  const char* force_local = GlobalSettings.GetValue("FORCE-LOCAL-DATE");
  ForceLocalDate =
      force_local != nullptr && (strcmp(force_local, "1") == 0 || strcmp(force_local, "true") == 0);
}
