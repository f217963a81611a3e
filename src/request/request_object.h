// The Request object of pages and handlers: the transaction itself, whose
// member tables (web/kv_trans_members.h) are filled here, and the
// page-definitions object that puts the bare name Session into a page's
// scope.
#pragma once

#include "base/bm_object.h"

class KvTrans;

// Fills the Request members, the Session getter of KvTransDefObject and the
// members of web sessions; interns the names the web code looks up. Once
// at start-up, before the first request; a second call changes nothing.
void RegisterRequestObject();

// A page run's scope object with the one member Session, which obtains the
// request's web session on demand. The transaction outlives it.
class KvTransDefObject : public BmObject {
 public:
  explicit KvTransDefObject(KvTrans* trans) : trans_(trans) {}
  int GetProperty(uint64_t atom, BmVariant* out) override;
  KvTrans* trans() const { return trans_; }

 private:
  KvTrans* trans_;
};
// The factory the page runner uses: one reference, null without memory.
BmObject* MakeKvTransDefObject(KvTrans* trans);
