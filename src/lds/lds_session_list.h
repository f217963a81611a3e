// The data service's own lists of sessions and URL locks, one per
// application (XmApplication::ldsSessions), installed in place of the
// client API's in-memory store so that "/tarvo" and
// "/services/LdsService" share one set of sessions and locks.
//
// Sessions idle for more than kLdsSessionIdleSeconds are logged out (their
// locks dropped) as sessions are created: each creation looks at the next
// kLdsSessionsSweptPerCreation sessions in id order, wrapping around, so
// that a creation costs the same however many sessions are listed and a
// long list is swept over many creations. A lock is also checked when it
// is met: a client killed while holding one sends no CloseSession and may
// be the only client, so the owner of a URL's lock is logged out the
// moment anyone asks about that URL past its idle time. A client that
// opens a session naming its installation ends that installation's
// earlier sessions of the same login (a restarted client frees what its
// killed predecessor held). Ids drawn here are the web sessions' random ids: a client must not
// be able to guess another login's session. A session that locks a URL it
// already holds is refused and told its own login, so that a client never
// believes it took a fresh lock.
//
// Lock order: the session list's mutex may be held while the lock table's
// is taken, never the other way round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "base/bm_object.h"
#include "clientapi/lds_session.h"

inline constexpr int64_t kLdsSessionIdleSeconds = 420;
inline constexpr size_t kLdsSessionsSweptPerCreation = 16;

class LdsSessionList : public BmObject, public LdsSessionStore {
 public:
  LdsSessionList() = default;
  ~LdsSessionList() override;
  BmStr GetClassName() const override { return BmStr::FromText("LdsSessionList"); }

  KvLdsSession* Find(uint64_t id) override;
  void Touch(KvLdsSession* session) override;
  KvLdsSession* Create(KvTrans* trans, uint64_t id, int* status) override;
  [[nodiscard]] int Close(uint64_t id) override;
  void List(std::vector<LdsSessionInfo>* out) override;
  bool LockUrl(KvLdsSession* session, const BmUrl& url, BmStr* locker) override;
  [[nodiscard]] int UnlockUrl(KvLdsSession* session, const BmUrl& url) override;
  bool FindLockOwner(KvLdsSession* session, const BmUrl& url, BmStr* locker) override;

  // Logs out login's sessions opened with installation_id (none when it
  // is empty).
  void EndInstallationSessions(const BmStr& login, const BmStr& installation_id);

  // Drops every session and lock without log lines.
  void Clear();

  // Seconds since 1970; tests set a fake.
  static int64_t (*clock)();

 private:
  struct UrlLock {
    BmUrl url;
    KvLdsSession* owner;  // no reference: a session drops its locks before it goes
  };
  using SessionMap = std::map<uint64_t, KvLdsSession*>;
  // Both with sessions_mutex_ held.
  void ExpireIdle(int64_t now);
  // Logs out the owner of url's lock when it has been idle too long and
  // is not the asking session.
  bool ExpireIdleLockOwner(const KvLdsSession* asking, const BmUrl& url, int64_t now);
  SessionMap::iterator Unlist(SessionMap::iterator at);
  void ReleaseLocks(const KvLdsSession* session);

  std::mutex sessions_mutex_;
  SessionMap sessions_;    // by id, one reference each
  uint64_t swept_to_ = 0;  // the last id the sweep looked at
  std::mutex locks_mutex_;
  std::vector<UrlLock> locks_;
};

// The store InstallLds installs: each call goes to the current
// application's list (made on first use), or to one list of the process
// while no application is current.
LdsSessionStore& GetAppLdsSessionStore();
// The current application's list ends login's sessions of that
// installation (EndInstallationSessions).
void EndLdsInstallationSessions(const BmStr& login, const BmStr& installation_id);
