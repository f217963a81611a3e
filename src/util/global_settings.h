// The process-wide settings list.
//
// Filled from the settings files by the server configuration at start-up,
// before other threads run, and only read afterwards (without a lock). Keys
// are looked up ignoring ASCII case; the first pair of a name wins.
#pragma once

#include "util/name_value_list.h"

extern NameValueList GlobalSettings;
