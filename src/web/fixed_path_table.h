// The fixed protocol paths of the request loop ("/tarvo", "/tarvo_res",
// "/tarvo_info", "/services/LdsService"): a request whose whole path equals
// a registered path (case ignored, UTF-8 aware in UTF-8 mode) goes to its
// handler instead of DispatchRequest.
//
// The folders that serve those paths register their handlers at start-up,
// before the first connection is accepted; the table is read without a lock
// afterwards. A handler returns 0 (the loop finishes the answer), 2 (it
// answered) or a failure for the error response.
#pragma once

#include "base/bm_str.h"

class KvTrans;

using FixedPathHandler = int (*)(KvTrans* trans);

// Adds or replaces the handler of a path; null removes it (tests).
void RegisterFixedPathHandler(const char* path, FixedPathHandler handler);
// The handler of a whole request path, or null.
FixedPathHandler FindFixedPathHandler(const BmStr& path);
