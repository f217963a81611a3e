/*
 * Holds the one settings list of the process and reads its text values as switches or bounded
 * counts.
 */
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

uint64_t GlobalSettingCount(std::string_view key, uint64_t fallback, size_t max_digits) {
  const char* text = GlobalSettings.GetValue(key);
  if (text == nullptr || *text == 0 || strlen(text) > max_digits) return fallback;
  uint64_t value = 0;
  for (const char* p = text; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return fallback;
    // Up to 19 digits fit in 64 bits; with a max_digits of 20 or more the value could wrap.
    value = value * 10 + static_cast<uint64_t>(*p - '0');
  }
  return value;
}
