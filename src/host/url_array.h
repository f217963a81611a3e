// Lists of URLs: a TArray of BmUrl records, each owned by the array.
#pragma once

#include "base/t_array.h"
#include "util/bm_url.h"

using UrlArray = TArray<BmUrl*>;

// Deletes every record and empties the array.
void ClearUrlArray(UrlArray* array);
// Appends a copy of the five parts; 5 when memory runs out.
[[nodiscard]] int AppendUrlCopy(UrlArray* array, const BmUrl& url);
