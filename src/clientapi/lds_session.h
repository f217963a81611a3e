// KvLdsSession and the store of data-service sessions and URL locks.
//
// The desktop client names a data-service session in its "SessionID"
// line; URL locks taken by GetUrl belong to such a session. The store is an
// interface so that the remote data service, when it is built, brings its
// own list (expiry, cursors, the hosted store) in place of the in-memory
// one here. SetLdsSessionStore is called at start-up or by tests, before
// requests run; the store is read without a lock afterwards and guards its
// own list and lock table.
//
// A URL lock is keyed by the URL's text (BmUrl::ToText); a lock of a null
// session cannot exist, and a null session asking about locks is told that
// every lock belongs to another session.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/bm_str.h"
#include "base/ref.h"
#include "util/bm_url.h"

class KvTrans;
struct LdsSessionInfo;

// One data-service session, reference-counted (Ref<KvLdsSession>).
class KvLdsSession {
 public:
  KvLdsSession(uint64_t id, const BmStr& login, bool admin);
  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release();

  const uint64_t id;
  const BmStr login;     // the login that opened it
  const bool admin;      // opened by a data-service administrator
  std::mutex lock;       // guards the fields below
  int64_t created = 0;   // seconds since 1970
  int64_t lastUsed = 0;  // seconds since 1970
  uint64_t cursorCount = 0;
  BmStr installationId;  // given at OpenSession; empty otherwise

 private:
  ~KvLdsSession() = default;
  std::atomic<int32_t> refs_{1};
};

class LdsSessionStore {
 public:
  virtual ~LdsSessionStore() = default;
  // The session of that id with one reference for the caller, or null.
  // Its last use is left alone: only a caller the session belongs to
  // renews it (Touch).
  virtual KvLdsSession* Find(uint64_t id) = 0;
  // Sets the session's last use to now.
  virtual void Touch(KvLdsSession* session) = 0;
  // A new listed session of id (a fresh unique id when 0) for the
  // transaction's login, with one reference for the caller; null when an
  // id is taken or memory runs out (status in *status).
  virtual KvLdsSession* Create(KvTrans* trans, uint64_t id, int* status) = 0;
  // Unlists the session and drops its URL locks; 4 when it is not listed.
  [[nodiscard]] virtual int Close(uint64_t id) = 0;
  virtual void List(std::vector<LdsSessionInfo>* out) = 0;
  // True with the lock taken (or already held by this session), false with
  // the holder's login when another session holds an equal URL.
  virtual bool LockUrl(KvLdsSession* session, const BmUrl& url, BmStr* locker) = 0;
  // 0 removed, 4 not locked, 3 held by another session.
  [[nodiscard]] virtual int UnlockUrl(KvLdsSession* session, const BmUrl& url) = 0;
  // Whether a session other than this one holds an equal URL, and its login.
  virtual bool FindLockOwner(KvLdsSession* session, const BmUrl& url, BmStr* locker) = 0;
};

// The installed store (the in-memory one until another is set); Set with
// null puts the in-memory store back, emptied.
LdsSessionStore& GetLdsSessionStore();
void SetLdsSessionStore(LdsSessionStore* store);

// The operations the protocols call.
KvLdsSession* FindLdsSession(uint64_t id);
// Creates and writes "login", "LDS", the login (" (root)" for an
// administrator) and the client's address to "auth-events".
[[nodiscard]] int CreateLdsSession(KvTrans* trans, uint64_t id, KvLdsSession** out);
// "logout", "LDS", the login and an empty field to "auth-events".
void WriteLdsLogoutLine(const BmStr& login);
// 0 when the caller may use the session: its own login opened it, or the
// caller is the server administrator; else 19 (no error raised).
[[nodiscard]] int CheckLdsSessionOwner(KvTrans* trans, const KvLdsSession& session);
// The live session of id, or a new one under id for the caller's login;
// a live session the caller may not use is refused (CheckLdsSessionOwner)
// and neither renewed nor changed.
[[nodiscard]] int ObtainLdsSession(KvTrans* trans, uint64_t id, Ref<KvLdsSession>* out);
// The live session of id for its owner (CheckLdsSessionOwner), renewed
// only then; 4 when none is listed.
[[nodiscard]] int FindOwnLdsSession(KvTrans* trans, uint64_t id, Ref<KvLdsSession>* out);
// Closes it and writes the logout line to "auth-events".
[[nodiscard]] int CloseLdsSession(KvLdsSession* session);
// "URL-LOCKS" off: true without a lock.
bool LockUrlForLdsSession(KvLdsSession* session, const BmUrl& url, BmStr* locker);
[[nodiscard]] int UnlockUrlForLdsSession(KvLdsSession* session, const BmUrl& url);
bool FindUrlLockOwner(KvLdsSession* session, const BmUrl& url, BmStr* locker);

// The status page's list (WebAppHooks::list_lds_sessions).
void ListLdsSessions(std::vector<LdsSessionInfo>* out);
