// The data service's document operations: CreateDoc (a new, unsaved
// document of an object type), LoadDoc (a stored document, optionally
// locked for the caller's session), PutDoc (a document saved with every
// effect of a save), DeleteDoc and GetNewObjectID.
//
// LoadDoc with TryLock and no session answers as if no lock were asked:
// a lock always has an owning session.
#pragma once

class KvLdsSession;
class KvTrans;
class XmMethodParamObject;

// One call as the dispatcher hands it to an operation.
struct LdsOpCall {
  KvTrans* trans;
  KvLdsSession* session;  // null: the request runs without a session
  XmMethodParamObject* request;
  XmMethodParamObject* result;
};

[[nodiscard]] int LdsCreateDoc(const LdsOpCall& call);
[[nodiscard]] int LdsLoadDoc(const LdsOpCall& call);
[[nodiscard]] int LdsPutDoc(const LdsOpCall& call);
[[nodiscard]] int LdsDeleteDoc(const LdsOpCall& call);
[[nodiscard]] int LdsGetNewObjectId(const LdsOpCall& call);
