#include "request/request_auth_calls.h"

// Every step answers 3 (not available) until the authentication is built.
int RequestCheckAuth(KvTrans*) { return 3; }
int RequestCheckOptionalAuth(KvTrans*) { return 3; }
int RequestCheckReadAccess(KvTrans*, const BmUrl&) { return 3; }
int RequestCheckSaveAccess(KvTrans*, const BmUrl&, XmElem*) { return 3; }
int RequestResolveAuthUser(KvTrans*, const BmStr&, BmObject*, bool*) { return 3; }
