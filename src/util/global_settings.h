// The process-wide settings list.
//
// Filled from the settings files by the server configuration at start-up,
// before other threads run, and only read afterwards (without a lock). Keys
// are looked up ignoring ASCII case; the first pair of a name wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/name_value_list.h"

extern NameValueList GlobalSettings;

// The rule of the on/off settings: on when the key is present with an empty
// value, "1" or exactly "true"; off when absent or with any other value.
bool IsGlobalSettingOn(std::string_view key);
// The same rule for a value that is present (of any list or option text).
bool IsSwitchValueOn(const char* value);
// A count setting: its value when it is a decimal number of at most
// max_digits digits, else fallback (absent, empty or malformed alike).
uint64_t GlobalSettingCount(std::string_view key, uint64_t fallback, size_t max_digits);
