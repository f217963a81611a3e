// The data service's document operations: CreateDoc (a new, unsaved
// document of an object type), LoadDoc (a stored document, optionally
// locked for the caller's session), PutDoc (a document saved with every
// effect of a save), DeleteDoc and GetNewObjectID.
//
// LoadDoc with TryLock and no session answers LockFailed (without a
// locker's login): a lock always has an owning session.
#pragma once

class BmStr;
class BmUrl;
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

// The load operations' common road: the "Url" of the request, checked for
// its database and read access, locked for the session when "TryLock" asks
// and a session exists; send(url, try_lock, locked, locker) answers (a
// TryLock without a session is not locked), and a lock taken here is given
// back when it fails.
using LdsLoadSender = int (*)(const LdsOpCall& call, const BmUrl& url, bool try_lock, bool locked,
                              const BmStr& locker);
[[nodiscard]] int LdsLoadWithOptionalLock(const LdsOpCall& call, LdsLoadSender send);

[[nodiscard]] int LdsCreateDoc(const LdsOpCall& call);
[[nodiscard]] int LdsLoadDoc(const LdsOpCall& call);
[[nodiscard]] int LdsPutDoc(const LdsOpCall& call);
[[nodiscard]] int LdsDeleteDoc(const LdsOpCall& call);
[[nodiscard]] int LdsGetNewObjectId(const LdsOpCall& call);
