// Reading an application's settings list: the on/off rule of the settings
// files and the "<name> <rest>" values of the per-database keys.
#pragma once

#include <string_view>

#include "base/bm_str.h"
#include "util/bm_url.h"
#include "util/name_value_list.h"

// On when the key (found ignoring case) is present with an empty value,
// "1" or exactly "true"; absent gives absent_value.
bool IsSettingOn(const NameValueList& list, std::string_view key, bool absent_value = false);

// Splits value at its first blank: the text before it and the text after
// it (empty when there is no blank).
void SplitAtFirstBlank(const BmStr& value, BmStr* first, BmStr* rest);

// The program's folder as a file URL ending in '/', the base of relative
// URLs in settings.
BmUrl ProgramFolderUrl();
