#include "util/global_settings.h"

#include <cstring>

NameValueList GlobalSettings;

bool IsGlobalSettingOn(std::string_view key) {
  const char* value = GlobalSettings.GetValue(key);
  return value != nullptr &&
         (*value == 0 || strcmp(value, "1") == 0 || strcmp(value, "true") == 0);
}
