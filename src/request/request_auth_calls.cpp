#include "request/request_auth_calls.h"

#include "web/kv_trans.h"

// The login gate of the transaction: 2 once it has prepared the 401.
int RequestCheckAuth(KvTrans* trans) { return trans->CheckAuth(); }

// The remaining steps answer 3 (not available) until they are built.
int RequestCheckOptionalAuth(KvTrans*) { return 3; }
int RequestCheckReadAccess(KvTrans*, const BmUrl&) { return 3; }
int RequestCheckSaveAccess(KvTrans*, const BmUrl&, XmElem*) { return 3; }
int RequestResolveAuthUser(KvTrans*, const BmStr&, BmObject*, bool*) { return 3; }
