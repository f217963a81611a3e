#include "util/global_settings.h"

#include <cstring>

NameValueList GlobalSettings;

bool IsGlobalSettingOn(std::string_view key) {
  const char* value = GlobalSettings.GetValue(key);
  return value != nullptr && IsSwitchValueOn(value);
}

bool IsSwitchValueOn(const char* value) {
  return *value == 0 || strcmp(value, "1") == 0 || strcmp(value, "true") == 0;
}
