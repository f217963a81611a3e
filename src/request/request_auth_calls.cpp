/*
 * Forwards the authentication and access calls of scripts to the transaction's own checks. Two of
 * them add logic: the optional check lets requests of an anonymous zone pass without a login, and
 * the provider's call verifies a key before it puts a login on the request and has the application
 * decide.
 */
#include "request/request_auth_calls.h"

#include <mutex>

#include "app/restricted_zone.h"
#include "base/bm_object.h"
#include "base/raise_error.h"
#include "elements/xm_elem.h"
#include "net/bm_tcp_conn.h"
#include "request/auth_provider_library.h"
#include "web/kv_trans.h"

int RequestCheckAuth(KvTrans* trans) { return trans->CheckAuth(); }

const RestrictedZone* FindAnonymousRequestZone(KvTrans* trans) {
  const RestrictedZone* zone = trans->restrictedZone;
  return zone != nullptr && zone->allowAnonymousAccess ? zone : nullptr;
}

int RequestCheckOptionalAuth(KvTrans* trans) {
  if (FindAnonymousRequestZone(trans) != nullptr) return 0;
  return trans->CheckAuth();
}

int RequestCheckReadAccess(KvTrans* trans, const BmUrl& url) {
  return trans->CheckUrlReadAccess(url);
}

int RequestCheckSaveAccess(KvTrans* trans, const BmUrl& url, XmElem* document) {
  return trans->CheckSaveAccess(url, document);
}

int RequestResolveAuthUser(KvTrans* trans, const BmStr& login, BmObject* provider, bool* accepted) {
  BmStr key;
  if (int status = GetPropertyStrByName(provider, "provider_key", &key)) return status;
  if (!IsProviderKey(key)) return RaiseError("Invalid provider key");
  // Set before ProcessAuth, because the decision depends on it: the method sees the type
  // "external", the administrator's login is not tried, and a refusal prepares no 401.
  trans->isExternalAuth = true;
  {
    std::lock_guard<std::recursive_mutex> status_page(trans->lock());  // it reads authLogin
    trans->authLogin = login;
  }
  const int status = trans->ProcessAuth();
  // 0 and 2 are both decisions and become true or false. Any other status is an error and leaves
  // *accepted untouched.
  if (status != 0 && status != 2) return status;
  *accepted = status == 0;
  // The carrier learns the login and whether it was accepted; its answer
  // changes nothing.
  if (trans->tcpConn != nullptr) (void)trans->tcpConn->SetReqLogin(trans->authLogin, *accepted);
  return 0;
}
