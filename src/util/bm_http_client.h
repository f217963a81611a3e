// BmHttpClientRecord: the record of one HTTP exchange as the HTTP client
// leaves it after a request: the status line's code and reason phrase, the
// Content-Type value and the final URL.
//
// Only the fields that readers of a finished exchange use are here; the
// client itself (net/bm_http_client.h: connections, request options,
// sending and receiving) extends this record. A plain value owned by one
// thread.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "util/bm_url.h"

class BmHttpClientRecord {
 public:
  int64_t respCode = 0;
  BmStr statusDescription;
  BmStr contentType;
  BmUrl url;
};
