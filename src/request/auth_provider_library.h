// The external authentication provider ("EXTERNAL-AUTH" names it, P): the
// script library x-app://conn_P_auth/P_auth_provider.bs, loaded once at
// start-up and kept for the life of the process. It answers requests that
// have no login ("ProcessAuth") and names the user through
// Request.ResolveAuthUser, proving itself with the key that its "Init"
// received: the first 16 characters of a random UUID, new at every start.
//
// The library and the key are written once on the starting thread before
// any request is served and only read afterwards.
#pragma once

#include "base/bm_str.h"

class JsCodeLibrary;
class KvTrans;

// Loads the provider library of "EXTERNAL-AUTH" and calls its "Init" with
// an object whose "provider_key" is the new key. 0, or the status of the
// load (nothing kept) or of "Init" (the library is kept).
[[nodiscard]] int LoadAuthProviderLibrary();

// The loaded library (borrowed), or null.
JsCodeLibrary* GetAuthProviderLibrary();

// Whether key is the provider key, compared in constant time. Without a
// loaded provider there is no key and every text is refused.
bool IsProviderKey(const BmStr& key);

// The provider's "ProcessAuth" with the request (KvTrans::CheckAuth in
// external mode); its value is dropped. 3 without a provider.
[[nodiscard]] int CallProviderProcessAuth(KvTrans* trans);

// Forgets the provider (tests).
void ResetAuthProviderForTest();
