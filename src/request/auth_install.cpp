/*
 * Connects the authentication and access functions to the hook tables by plain assignments without
 * a lock, so it has to run before requests are served. Deletions go through a small adapter that
 * turns a generic transaction object into the request's own write check; the other hooks take
 * their function directly or through a lambda.
 */
#include "request/auth_install.h"

#include "documents/doc_delete.h"
#include "documents/xm_doc.h"
#include "request/access_checks.h"
#include "request/auth_on_check.h"
#include "request/auth_provider_library.h"
#include "web/kv_trans.h"
#include "web/web_auth_hooks.h"
#include "web/web_hooks.h"
#include "web/web_session_login.h"

namespace {

// A deletion asks the transaction that runs it, when there is one.
bool CheckDeleteAccess(BmObject* transaction, const BmUrl& url, XmDoc* doc, bool deleting) {
  // The class test has to come before the cast. Without a transaction, or with one that is not a
  // KvTrans, the deletion is allowed.
  if (transaction == nullptr || !transaction->IsClass("KvTrans")) return true;
  return static_cast<KvTrans*>(transaction)->CheckWriteAccess(url, doc, deleting);
}

}  // namespace

void InstallAuthChecks() {
  WebAppHooks& web = GetWebAppHooks();
  web.process_auth = &RunOnCheckAuth;
  web.check_url_read_access = &CheckAppReadAccess;
  web.accept_ntlm_token = [](KvTrans* trans, const BmStr& token) {
    return trans->AcceptNtlmToken(token);
  };
  WebAuthHooks& auth = GetWebAuthHooks();
  auth.provider_process_auth = &CallProviderProcessAuth;
  auth.check_save_access = &CheckAppSaveAccess;
  auth.check_write_access = &CheckAppWriteAccess;
  auth.load_auth_provider_library = &LoadAuthProviderLibrary;
  auth.find_session_login = &FindSessionLogin;
  auth.obtain_session_login = &ObtainSessionLogin;
  auth.renew_session_id = &RenewSessionId;
  GetDeleteHooks().check_write_access = &CheckDeleteAccess;
}
