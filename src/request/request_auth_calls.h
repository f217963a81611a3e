// The authentication and access steps that Request members call
// (CheckLdsAuth, CheckOptLdsAuth, CheckUrlReadAccess, CheckUrlWriteAccess,
// ResolveAuthUser). Until the authentication of requests is built here,
// each answers 3: a page that asks for a check is never let through by a
// check that did not run.
#pragma once

#include "base/bm_str.h"
#include "util/bm_url.h"

class BmObject;
class KvTrans;
class XmElem;

[[nodiscard]] int RequestCheckAuth(KvTrans* trans);
// Also lets through requests of a restricted zone open to anonymous users.
[[nodiscard]] int RequestCheckOptionalAuth(KvTrans* trans);
[[nodiscard]] int RequestCheckReadAccess(KvTrans* trans, const BmUrl& url);
// document: null to check the URL alone.
[[nodiscard]] int RequestCheckSaveAccess(KvTrans* trans, const BmUrl& url, XmElem* document);
// The provider names the caller: *accepted after the application's
// OnCheckAuth decided.
[[nodiscard]] int RequestResolveAuthUser(KvTrans* trans, const BmStr& login, BmObject* provider,
                                         bool* accepted);
