// The authentication and access steps that Request members call
// (CheckLdsAuth, CheckOptLdsAuth, CheckUrlReadAccess, CheckUrlWriteAccess,
// ResolveAuthUser), over the transaction's own gates.
#pragma once

#include "base/bm_str.h"
#include "util/bm_url.h"

class BmObject;
class KvTrans;
class XmElem;
struct RestrictedZone;

// KvTrans::CheckAuth: 0 let through, 2 after a 401 went out.
[[nodiscard]] int RequestCheckAuth(KvTrans* trans);
// Also lets through requests of a restricted zone ("X-Qarso-Restricted-Zone")
// that is open to anonymous users.
[[nodiscard]] int RequestCheckOptionalAuth(KvTrans* trans);
// The request's restricted zone when it is open to anonymous users, else
// null. Borrowed from the current application, which never removes zones.
const RestrictedZone* FindAnonymousRequestZone(KvTrans* trans);
[[nodiscard]] int RequestCheckReadAccess(KvTrans* trans, const BmUrl& url);
// document: null to check the URL alone.
[[nodiscard]] int RequestCheckSaveAccess(KvTrans* trans, const BmUrl& url, XmElem* document);
// The provider names the caller: *accepted after the application's
// OnCheckAuth decided. A provider object without the key of the loaded
// provider library fails with "Invalid provider key" and changes nothing;
// without a loaded library every key is refused.
[[nodiscard]] int RequestResolveAuthUser(KvTrans* trans, const BmStr& login, BmObject* provider,
                                         bool* accepted);
