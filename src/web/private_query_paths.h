// Request paths whose query carries a secret (a text to encrypt, say):
// logs and the status page show such a request without its query.
//
// Handlers register their paths at start-up, before the first connection
// is accepted; the list is read without a lock afterwards (tests register
// and remove paths between servers).
#pragma once

#include "base/bm_str.h"
#include "util/bm_url.h"

// Adds the path (compared with the request's path ignoring ASCII case and
// one trailing '/'); false
// with the path null, empty or the list full. remove takes it out again.
bool RegisterPrivateQueryPath(const char* path);
void RemovePrivateQueryPath(const char* path);
bool IsPrivateQueryPath(const BmStr& path);

// The URL's text for logs and the status page: without its query (and
// fragment) when its path is registered, else whole.
BmStr LoggedUrlText(const BmUrl& url);
