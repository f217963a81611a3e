// The query of a request URL as name/value pairs.
#pragma once

#include "base/bm_str.h"
#include "util/name_value_list.h"

// "a=1&b=x+y": pairs split at '&' and the first '=', '+' read as a blank,
// %XX decoded, names in lower case (ASCII), in query order. 0 or 5.
[[nodiscard]] int ParseQueryParams(const BmStr& query, NameValueList* out);
