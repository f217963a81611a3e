// XQueryOptions: the record passed with a query, read by the query engine,
// the remote data client and the store hook's result sources.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

struct XQueryOptions {
  BmStr server;                     // "lds-server"; empty: none named
  bool preloadForeignData = false;  // the first flag ("preload-foreign-data")
  bool flag1 = false;               // the second flag
  bool flag2 = false;               // the third flag
  int64_t startPos = 0;             // the first item wanted
  int64_t pageSize = 0;             // the most items wanted ("PageSize"); 0: all
};
