// The application's access checks of a request: OnCheckReadAccess before
// content goes to a client, OnCheckWriteAccess before a save, a write or a
// deletion, OnCheckCallServerMethod before a client calls a code-library
// method on the server.
//
// Every check allows everything with "NO-AUTH" on, for the data service's
// administrator (isLdsAdminAuth) and when the application has no method of
// its kind. A method refuses by ending its run with status 2 (Cancel); its
// value is not looked at.
#pragma once

#include "base/bm_variant.h"

class BmObject;
class BmUrl;
class KvTrans;

// KvTrans::CheckUrlReadAccess after its folder rule: "x-app" URLs (exact
// case) pass untested. 0; 2 after a 403; any other status of the run (8 is
// also logged outside application-module mode).
[[nodiscard]] int CheckAppReadAccess(KvTrans* trans, const BmUrl& url);
// KvTrans::CheckSaveAccess: 0; 2 after a 403; any other status of the run.
[[nodiscard]] int CheckAppSaveAccess(KvTrans* trans, const BmUrl& url, BmObject* doc);
// KvTrans::CheckWriteAccess: a failing run is logged to "tarvo" and refuses.
bool CheckAppWriteAccess(KvTrans* trans, const BmUrl& url, BmObject* doc, bool deleting);
// Before a client calls method_decl of code_lib (each may be null, as may
// trans): "Args" gets copies of args in their order. A failing run is
// logged to "tarvo" and refuses; the caller answers "Server method not
// allowed".
bool CheckCallServerMethodAccess(KvTrans* trans, BmObject* code_lib, BmObject* method_decl,
                                 const VariantArray& args, bool is_async);
