#include "util/global_settings.h"

NameValueList GlobalSettings;
