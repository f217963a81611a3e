// XqQueryOptions: the options that come with a query text, read by the
// query engine, the storage providers' query operations, the remote data
// client and the store hook's result sources.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

struct XqQueryOptions {
  BmStr server;                    // data server address ("host[:port]"); empty: local
  uint8_t preloadForeignData = 0;  // "preload-foreign-data"
  uint8_t keepCursor = 0;          // the data service keeps a cursor on the result
  uint8_t byIdLookup = 0;          // a lookup by id: one page, no paging
  int64_t start = 0;               // the first result wanted; 0: from the first
  int64_t count = 0;               // the page size ("PageSize"); 0: not given
};
