#include "elements/element_settings.h"

#include "util/global_settings.h"

bool IgnoreReadOnlyErrors = false;

void ReadElementSettings() { IgnoreReadOnlyErrors = IsGlobalSettingOn("IGNORE-READ-ONLY-ERRORS"); }
