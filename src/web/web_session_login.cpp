#include "web/web_session_login.h"

#include "app/current_application.h"
#include "app/xm_application.h"
#include "host/unique_id.h"
#include "web/kv_trans.h"
#include "web/web_session.h"
#include "web/web_session_list.h"
#include "web/web_session_store.h"
#include "web/web_settings.h"

namespace {

void AnswerSession(KvTrans* trans, SessionLoginRef* out) {
  *out = {};
  if (trans->session == nullptr) return;
  out->cache = &trans->session->login;
  out->lock = &trans->session->loginLock;
}

}  // namespace

int FindSessionLogin(KvTrans* trans, SessionLoginRef* out) {
  *out = {};
  XmApplication* app = GetCurrentApplication();
  if (app == nullptr) return 0;
  if (trans->session == nullptr) {
    if (GetWebSettings().sessionExtMode != 0) {
      if (int status = trans->FindSession()) return status;
    } else if (const uint64_t id = trans->GetSessionIdFromCookie(); id != 0) {
      trans->session =
          FindListedSession(app->webSessions, [id](KvWebSession* s) { return s->sessionId == id; });
    }
  }
  AnswerSession(trans, out);
  return 0;
}

int ObtainSessionLogin(KvTrans* trans, SessionLoginRef* out) {
  *out = {};
  if (GetCurrentApplication() == nullptr) return 0;
  if (int status = trans->ObtainSession()) return status;
  AnswerSession(trans, out);
  return 0;
}

int RenewSessionId(KvTrans* trans) {
  KvWebSession* session = trans->session;
  XmApplication* app = GetCurrentApplication();
  if (session == nullptr || app == nullptr) return 0;
  BmStr ext_id;
  uint64_t id = 0;
  if (GetWebSettings().sessionExtMode != 0) {
    if (int status = MakeUniqueStrID(36, &ext_id)) return status;
    id = SessionDataHash(ext_id.Text(), ext_id.length);
  } else {
    id = MakeSessionId();
    if (id == 0) return 8;
  }
  // Lookups by id or text run under the list lock: held exclusive, no
  // request finds the session half renamed. A session in no list (a
  // script store's) is renamed all the same. The session's own lock is not
  // taken here: a script holding it may be waiting for the list.
  uint64_t old_id = 0;
  app->webSessions.Exclusive([&](TArray<AppWebSession*>&) {
    old_id = session->sessionId.exchange(id);
    if (!ext_id.IsEmpty()) {
      std::lock_guard<std::mutex> guard(session->idLock);
      session->extId = ext_id;
    }
    return 0;
  });
  {
    std::lock_guard<std::recursive_mutex> guard(session->lock);
    session->dataHash = 0;  // the store knows nothing under the new id yet
  }
  // The old id's stored data must not come back to whoever holds that id.
  if (GetWebSessionStore().HasHosted()) return CallDropHookSession(old_id);
  return 0;
}
