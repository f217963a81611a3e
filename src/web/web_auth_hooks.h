// What authentication and the access checks of the transaction ask of the
// layers above the web server: the application's event methods (run by the
// request folder), the external authentication provider, and the login
// cache of the request's web session.
//
// Set once at start-up (InstallRequestObjects) before the first connection
// is accepted and read without a lock afterwards; tests set their own and
// restore the table. A null hook takes the path named beside it.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "util/bm_url.h"

class KvTrans;

// The login a web session keeps for the requests that carry its cookie.
// Lives inside the session and is read and written only under the
// session's own lock (one session serves several connections at once).
struct SessionLoginCache {
  int64_t loginTime = 0;  // seconds since 1970 (UTC); 0: no login kept
  BmStr login;
  BmStr password;
  bool isLdsAdminAuth = false;
  BmUrl objectUrl;
  int64_t userId = 0;
  BmObject* object = nullptr;  // one reference of the cache's own

  SessionLoginCache() = default;
  SessionLoginCache(const SessionLoginCache&) = delete;
  SessionLoginCache& operator=(const SessionLoginCache&) = delete;
  ~SessionLoginCache() { SetObject(nullptr); }
  // Takes a reference on object (null allowed) and drops the old one.
  void SetObject(BmObject* new_object);
};

// The cache of a session with the lock that guards it; both point into a
// session that the transaction holds a reference to.
struct SessionLoginRef {
  SessionLoginCache* cache = nullptr;
  std::recursive_mutex* lock = nullptr;
};

// Completes WebAppHooks (web_hooks.h) for authentication.
struct WebAuthHooks {
  // The external provider's "ProcessAuth" with the transaction: its status
  // (the provider answers the request itself). Null: 3.
  int (*provider_process_auth)(KvTrans* trans) = nullptr;
  // The application's save and write checks (OnCheckWriteAccess); OnCheckAuth
  // and OnCheckReadAccess are WebAppHooks' process_auth and
  // check_url_read_access. Null: allowed.
  int (*check_save_access)(KvTrans* trans, const BmUrl& url, BmObject* doc) = nullptr;
  bool (*check_write_access)(KvTrans* trans, const BmUrl& url, BmObject* doc,
                             bool deleting) = nullptr;
  // Loads the external provider's library at start-up ("EXTERNAL-AUTH"
  // set, no remote data server). Null: 0, nothing loaded.
  int (*load_auth_provider_library)() = nullptr;

  // The request's session, as far as the login cache needs it. find: the
  // session that the request's cookie names (by its text when
  // "SESSION-EXT-MODE" is above 0, else by its numeric id among the
  // application's sessions), kept in the transaction; out->cache null when
  // there is none. obtain: the same, creating the session and its cookie
  // when there is none. renew_id: gives the transaction's session a fresh
  // random id and sends its new cookie, so that a login is never cached
  // under an id the client chose. Null: no session (no cache), and
  // renew_id does nothing.
  int (*find_session_login)(KvTrans* trans, SessionLoginRef* out) = nullptr;
  int (*obtain_session_login)(KvTrans* trans, SessionLoginRef* out) = nullptr;
  int (*renew_session_id)(KvTrans* trans) = nullptr;

  // The clock of the login cache (seconds since 1970) and the pause after
  // a refused login; tests set fakes. Null: the system clock, a real sleep.
  int64_t (*now_seconds)() = nullptr;
  void (*sleep_ms)(uint64_t ms) = nullptr;
};
WebAuthHooks& GetWebAuthHooks();

int64_t AuthNowSeconds();
void AuthSleepMs(uint64_t ms);

// The authentication switches of the current application: "NO-AUTH" (the
// setting itself: the application's set-up clears its own copy),
// "LDS-NTLM-AUTH", "LDS-BASIC-AUTH", and the global
// "LDS-PROHIBIT-SAVE-PASSWORD".
struct AuthSwitches {
  bool noAuth = false;
  bool ldsNtlmAuth = false;
  bool ldsBasicAuth = true;
  bool prohibitSavePassword = false;
};
AuthSwitches CurrentAuthSwitches();
